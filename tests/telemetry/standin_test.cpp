// The simulator stand-in's parts: the flight, the offset memory answering a
// request block, and the player's modes on a manual clock.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "core/errors.h"
#include "fakes/manual_clock.h"
#include "flight.h"
#include "offset_memory.h"
#include "player.h"
#include "telemetry/offsets.h"

namespace standin {
namespace {

using telemetry::Bytes;
using telemetry::Field;

// Reads a flight from text the same way Flight::read reads a stream.
Flight flight_of(const std::string& text) {
  std::istringstream in(text);
  return Flight::read(in);
}

// Two sample points 2.5 s apart; the event line and the blank line must be passed over.
const char* const TWO_POINTS =
    "{\"event\": {\"id\": 1}}\n"
    "{\"t\": 10.0, \"sample\": {\"aircraft\": \"C172\", \"sim_rate\": 1.0, \"lat\": 31.0}}\n"
    "\n"
    "{\"t\": 12.5, \"sample\": {\"aircraft\": \"C172\", \"sim_rate\": 1.0, \"lat\": 32.0}}\n";

TEST(Flight, reads_sample_lines_and_passes_over_the_others) {
  Flight f = flight_of(TWO_POINTS);
  ASSERT_EQ(f.points().size(), 2u);
  // Duration is last t minus first t, 12.5 - 10.0 = 2.5; at() takes time from the first point,
  // holds each point until the next begins, and clamps outside the flight.
  EXPECT_EQ(f.duration(), 2.5);
  EXPECT_EQ(*f.at(0.0).number(Field::lat), 31.0);
  EXPECT_EQ(*f.at(2.49).number(Field::lat), 31.0);
  EXPECT_EQ(*f.at(2.5).number(Field::lat), 32.0);
  EXPECT_EQ(*f.at(-1).number(Field::lat), 31.0);
  EXPECT_EQ(*f.at(99).number(Field::lat), 32.0);
}

struct BadFlight {
  const char* name;
  const char* text;
};

class FlightError : public ::testing::TestWithParam<BadFlight> {};

// No samples, broken JSON, a missing t, an unknown field and a t that goes back all must raise
// InputError.
TEST_P(FlightError, is_an_input_error) { EXPECT_THROW(flight_of(GetParam().text), core::InputError); }

INSTANTIATE_TEST_SUITE_P(
    Cases, FlightError,
    ::testing::Values(BadFlight{"no_samples", "{\"event\": null}\n"}, BadFlight{"not_json", "{\"t\": 1,\n"},
                      BadFlight{"t_missing", "{\"sample\": {}}\n"},
                      BadFlight{"unknown_field", "{\"t\": 1, \"sample\": {\"speed\": 3}}\n"},
                      BadFlight{"time_goes_back",
                                "{\"t\": 2, \"sample\": {}}\n{\"t\": 1, \"sample\": {}}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A request block for `reads`, in a shared memory of 32768 bytes.
std::vector<std::uint8_t> shared_for(std::span<const telemetry::OffsetRead> reads) {
  // The rest of the memory is 0xEE, so any write past the block's terminator shows.
  auto block = telemetry::build_request_block(reads);
  std::vector<std::uint8_t> shared(telemetry::SHARED_MEMORY_SIZE, 0xEE);
  std::copy(block.bytes.begin(), block.bytes.end(), shared.begin());
  return shared;
}

TEST(OffsetMemory, answers_each_read_from_its_offset_and_zero_beyond_the_end) {
  OffsetMemory m;
  const std::uint8_t at_0x10[] = {1, 2, 3};
  const std::uint8_t at_end[] = {9};
  m.write(0x10, at_0x10);
  // Written at the last offset, 0xFFFF, so a 3-byte read there runs past the end and is padded
  // with zeros.
  m.write(0xFFFF, at_end);
  const telemetry::OffsetRead reads[] = {{0x10, 1}, {0x11, 2}, {0xFFFF, 3}};
  auto shared = shared_for(reads);
  ASSERT_TRUE(m.answer(shared));
  auto block = telemetry::build_request_block(reads);
  auto answers = telemetry::cut_answers(block, shared);
  EXPECT_EQ(answers[0], (Bytes{1}));
  EXPECT_EQ(answers[1], (Bytes{2, 3}));
  EXPECT_EQ(answers[2], (Bytes{9, 0, 0}));
  // The byte right after the request block must still be 0xEE.
  EXPECT_EQ(shared[block.bytes.size()], 0xEE) << "nothing after the terminator is touched";
}

TEST(OffsetMemory, block_running_past_the_memory_is_refused) {
  OffsetMemory m;
  std::vector<std::uint8_t> shared(64, 0);
  // This entry claims more than the 64-byte memory holds, and the 16-byte buffer leaves no room
  // for a terminator; both are refused.
  const std::uint32_t header[] = {telemetry::READ_ID, 0, 100, 0};
  std::memcpy(shared.data(), header, sizeof header);
  EXPECT_FALSE(m.answer(shared));
  std::vector<std::uint8_t> no_terminator(16, 0);
  const std::uint32_t small[] = {telemetry::READ_ID, 0, 0, 0};
  std::memcpy(no_terminator.data(), small, sizeof small);
  EXPECT_FALSE(m.answer(no_terminator));
}

TEST(OffsetMemory, unknown_entry_kind_is_refused) {
  OffsetMemory m;
  std::vector<std::uint8_t> shared(64, 0);
  // A first byte of 7 is no known entry kind, so answer returns false.
  shared[0] = 7;
  EXPECT_FALSE(m.answer(shared));
}

// Answers one full OFFSETS request through the player and decodes it; 1 is the normal result.
telemetry::Sample answered_sample(Player& p) {
  auto shared = shared_for(telemetry::OFFSETS);
  auto result = p.answer(shared);
  EXPECT_EQ(result, std::optional<std::uintptr_t>(1));
  return telemetry::decode(telemetry::cut_answers(telemetry::build_request_block(telemetry::OFFSETS), shared));
}

// The clock starts at 100, and play time counts from construction: after 2.5 s the second point
// shows, and 0.01 s past the duration the flight counts as played.
TEST(Player, plays_in_real_time_then_stops_once_played) {
  fakes::ManualClock clock(100.0);
  Player p(flight_of(TWO_POINTS), {}, clock.fn());
  EXPECT_EQ(*answered_sample(p).number(Field::lat), 31.0);
  clock.advance(2.5);
  EXPECT_EQ(*answered_sample(p).number(Field::lat), 32.0);
  EXPECT_EQ(p.stop_reason(), "");
  clock.advance(0.01);
  EXPECT_EQ(p.stop_reason(), "flight played");
}

TEST(Player, loops_from_the_start) {
  fakes::ManualClock clock;
  PlayerOptions o;
  o.loop = true;
  Player p(flight_of(TWO_POINTS), o, clock.fn());
  // The last sample is held as long as the one before it, 2.5 s: a turn is 5 s.
  clock.advance(1.0);
  EXPECT_EQ(*answered_sample(p).number(Field::lat), 31.0);
  clock.advance(1.6);
  EXPECT_EQ(*answered_sample(p).number(Field::lat), 32.0);
  clock.advance(2.3);
  EXPECT_EQ(*answered_sample(p).number(Field::lat), 32.0);
  clock.advance(0.2);
  EXPECT_EQ(*answered_sample(p).number(Field::lat), 31.0);
  EXPECT_EQ(p.stop_reason(), "");
}

// For the first 3 s the player answers zeros, giving an empty title and rate 0; then the flight
// plays, and hold keeps it from stopping afterwards.
TEST(Player, loading_phase_answers_zeros_then_plays) {
  fakes::ManualClock clock;
  PlayerOptions o;
  o.loading_s = 3.0;
  o.hold = true;
  Player p(flight_of(TWO_POINTS), o, clock.fn());
  telemetry::Sample loading = answered_sample(p);
  EXPECT_EQ(*loading.text(Field::aircraft), "");
  EXPECT_EQ(*loading.number(Field::sim_rate), 0.0);
  clock.advance(3.0);
  EXPECT_EQ(*answered_sample(p).text(Field::aircraft), "C172");
  clock.advance(100);
  EXPECT_EQ(p.stop_reason(), "") << "hold keeps the last sample";
}

// result sets the value that answer returns; no_answer makes answer return nullopt.
TEST(Player, result_other_than_1_and_no_answer) {
  fakes::ManualClock clock;
  PlayerOptions o;
  o.result = 2;
  Player two(flight_of(TWO_POINTS), o, clock.fn());
  auto shared = shared_for(telemetry::OFFSETS);
  EXPECT_EQ(two.answer(shared), std::optional<std::uintptr_t>(2));
  o.no_answer = true;
  Player silent(flight_of(TWO_POINTS), o, clock.fn());
  EXPECT_EQ(silent.answer(shared), std::nullopt);
}

// The exit fires at exactly 1.0 s; at 5.0 s the time limit replaces it as the reason, even though
// the flight loops.
TEST(Player, exits_in_mid_flight_and_at_the_time_limit) {
  fakes::ManualClock clock;
  PlayerOptions o;
  o.loop = true;
  o.exit_after_s = 1.0;
  o.max_s = 5.0;
  Player p(flight_of(TWO_POINTS), o, clock.fn());
  clock.advance(0.9);
  EXPECT_EQ(p.stop_reason(), "");
  clock.advance(0.1);
  EXPECT_EQ(p.stop_reason(), "exiting in mid-flight");
  clock.advance(4.0);
  EXPECT_EQ(p.stop_reason(), "time limit reached");
}

}  // namespace
}  // namespace standin
