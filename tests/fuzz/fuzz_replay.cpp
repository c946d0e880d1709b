// Fuzz target: a recorded flight read line by line by the replay, which
// drives the race supervision with its detectors (event descriptors with
// gates and courses, condition expressions, samples of every shape, lost
// connections). Any outcome but a crash, a sanitizer report or a hang is
// fine: a line that is no valid replay line ends the run with an error.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "replay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream out, err;
  replay::run(in, out, err, {});
  return 0;
}
