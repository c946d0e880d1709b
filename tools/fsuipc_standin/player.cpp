#include "player.h"

#include <cmath>

namespace standin {

Player::Player(Flight flight, PlayerOptions options, core::ClockFn monotonic)
    : flight_(std::move(flight)), options_(options), monotonic_(std::move(monotonic)), start_(monotonic_()) {}

void Player::fill(OffsetMemory& memory, double elapsed_s) const {
  memory.clear();
  if (elapsed_s < options_.loading_s) return;  // a loading simulator answers zeros
  double t = elapsed_s - options_.loading_s;
  // E.g. with a period of 5 and 12 s played, t is 2.
  if (options_.loop && flight_.loop_period() > 0) t = std::fmod(t, flight_.loop_period());
  memory.write_sample(flight_.at(t));
}

std::optional<std::uintptr_t> Player::answer(std::span<std::uint8_t> shared) {
  if (options_.no_answer) return std::nullopt;
  fill(memory_, elapsed());
  // A malformed block gets result 0 instead of the configured one.
  if (!memory_.answer(shared)) return 0;
  return options_.result;
}

std::string Player::stop_reason() const {
  const double now = elapsed();
  if (options_.max_s && now >= *options_.max_s) return "time limit reached";
  if (options_.exit_after_s && now >= *options_.exit_after_s) return "exiting in mid-flight";
  // Without loop or hold the flight ends once the time past loading exceeds its duration; until
  // then at keeps giving the last sample.
  if (!options_.loop && !options_.hold && now - options_.loading_s > flight_.duration()) return "flight played";
  return {};
}

}  // namespace standin
