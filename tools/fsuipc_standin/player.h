#pragma once
// The simulator stand-in's behaviour over time: which bytes it answers with,
// which result it gives, and when it stops. Times are seconds on the injected
// monotonic clock, counted from the player's creation. One thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/clock.h"
#include "flight.h"
#include "offset_memory.h"

namespace standin {

struct PlayerOptions {
  bool loop = false;       // start the flight again at its end
  bool hold = false;       // after the end, keep answering with the last sample
  double loading_s = 0.0;  // first answer zero-filled for this long, then play
  bool no_answer = false;  // never answer (the sender runs into its time-out)
  std::uintptr_t result = 1;           // the message result to give
  std::optional<double> exit_after_s;  // leave in mid-flight after this long
  std::optional<double> max_s;         // leave after this long, whatever happens
};

class Player {
 public:
  Player(Flight flight, PlayerOptions options, core::ClockFn monotonic = core::monotonic_seconds);

  // Answers one request block in `shared` as of now: the result to give, or
  // nothing for no answer.
  std::optional<std::uintptr_t> answer(std::span<std::uint8_t> shared);
  // Why the stand-in should stop now, or empty to go on.
  std::string stop_reason() const;

  // The memory as it would be answered `elapsed_s` after the start.
  void fill(OffsetMemory& memory, double elapsed_s) const;

 private:
  double elapsed() const { return monotonic_() - start_; }

  Flight flight_;
  PlayerOptions options_;
  core::ClockFn monotonic_;
  double start_;
  OffsetMemory memory_;
};

}  // namespace standin
