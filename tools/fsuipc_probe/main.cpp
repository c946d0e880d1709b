// fsuipc-probe: opens one FSUIPC connection, reads the whole offset table in
// one exchange, decodes it and prints the sample as one JSON line. On failure
// prints the error's text alone on standard error and exits with status 1.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "core/json_text.h"
#include "telemetry/fsuipc.h"
#include "telemetry/offsets.h"

namespace {

void write_line(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // UTF-8 bytes and LF line ends exactly as produced.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    write_line(help ? stdout : stderr,
               "Usage: fsuipc-probe\n"
               "Opens a connection to FSUIPC (or the simulator stand-in), reads the telemetry offsets in one\n"
               "exchange and prints the decoded sample as one JSON line. On failure prints the error's text\n"
               "on standard error and exits with status 1.");
    return help ? 0 : 2;
  }
  try {
    telemetry::Fsuipc ipc;
    try {
      telemetry::Sample s = telemetry::decode(ipc.read(telemetry::OFFSETS));
      ipc.close();
      write_line(stdout, core::to_line(s.to_json()));
      return 0;
    } catch (...) {
      ipc.close();
      throw;
    }
  } catch (const std::exception& e) {
    write_line(stderr, e.what());
    return 1;
  }
}
