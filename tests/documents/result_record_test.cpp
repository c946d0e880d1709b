/*
 * Checks the result records the server builds and how complete_record adds the event's identity to
 * them. The expected text comes from core::to_line, so these tests fix the order of members and
 * the number format: whole values keep ".0", as in 61.0. Event members are added after
 * submission_id, and course members are added only when the event has a course.
 */
#include "server/result_record.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/json_text.h"

namespace {

using core::Json;

const Json kCourseEvent = Json::parse(R"({"id": 7, "course": {"id": "c1", "revision": 3}})");
const Json kPlainEvent = Json::parse(R"({"id": 7})");

TEST(ResultRecordTest, LandingMembersInOrderAndWholeValuesKeepDecimal) {
  Json r = server::landing_record(-152.4, 1.234, 61.0, "C172", 31.19, 121.33, "ab");
  // The members keep the order of the arguments. Here to_line prints each member name in quotes
  // followed by ": ".
  EXPECT_EQ(core::to_line(r),
            "{\"touchdown_fpm\": -152.4, \"touchdown_g\": 1.234, \"flight_seconds\": 61.0, \"aircraft\": \"C172\", "
            "\"lat\": 31.19, \"lon\": 121.33, \"submission_id\": \"ab\"}");
}

TEST(ResultRecordTest, CrashHasNoPosition) {
  Json r = server::crash_record(12.5, "", "id");
  // A crash record has a status of "crashed" and no touchdown or lat/lon members, and an empty
  // aircraft name is kept.
  EXPECT_EQ(core::to_line(r), "{\"status\": \"crashed\", \"flight_seconds\": 12.5, \"aircraft\": \"\", \"submission_id\": \"id\"}");
}

TEST(ResultRecordTest, LandingInCourseEventGetsAllThreeMembersAtTheEnd) {
  Json r = server::landing_record(-1.0, 1.0, 1.0, "A", 1.0, 2.0, "x");
  server::complete_record(r, kCourseEvent);
  // Taking the text from "submission_id" on shows that event_id, course_id and course_revision
  // come after it, in that order, and are copied from kCourseEvent.
  EXPECT_EQ(core::to_line(r).substr(core::to_line(r).find("\"submission_id\"")),
            "\"submission_id\": \"x\", \"event_id\": 7, \"course_id\": \"c1\", \"course_revision\": 3}");
}

TEST(ResultRecordTest, GateFinishInPlainEventGetsOnlyEventId) {
  Json r = server::gate_finish_record(65.5, "A", 1.0, 2.0, "x");
  server::complete_record(r, kPlainEvent);
  // back() is the last member, so event_id was added at the end.
  EXPECT_EQ(r.back(), 7);
  EXPECT_FALSE(r.contains("course_id"));
}

TEST(ResultRecordTest, CourseFinishKeepsItsOwnMembersAndOrder) {
  Json r = server::course_finish_record(10.0, 1, "other", nullptr, Json::array(), 2, "", 1.0, 2.0, "x");
  // Comparing the whole line before and after shows that nothing was added, changed or moved.
  std::string before = core::to_line(r);
  server::complete_record(r, kCourseEvent);
  EXPECT_EQ(core::to_line(r), before);  // present keys keep their values, even null
}

TEST(ResultRecordTest, MissingEventIdIsDataError) {
  Json r = server::crash_record(1.0, "", "x");
  // An event without an id cannot complete a record, even a crash record that takes no course
  // members.
  EXPECT_THROW(server::complete_record(r, Json::parse(R"({"name": "n"})")), core::DataError);
}

}  // namespace
