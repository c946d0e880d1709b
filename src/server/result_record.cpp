/*
 * Builds the JSON records for each kind of result: landing, crash, gate finish and course finish.
 * Each has a fixed set of members and carries the caller's submission_id. complete_record then
 * adds the event and course identifiers from an event descriptor to a record that lacks them.
 */
#include "server/result_record.h"

#include "core/errors.h"

namespace server {

Json landing_record(double touchdown_fpm, double touchdown_g, double flight_seconds, Json aircraft, Json lat,
                    Json lon, std::string submission_id) {
  // aircraft, lat and lon are taken as Json, so they can be any JSON value, including null.
  Json r = Json::object();
  r["touchdown_fpm"] = touchdown_fpm;
  r["touchdown_g"] = touchdown_g;
  r["flight_seconds"] = flight_seconds;
  r["aircraft"] = std::move(aircraft);
  r["lat"] = std::move(lat);
  r["lon"] = std::move(lon);
  r["submission_id"] = std::move(submission_id);
  return r;
}

Json crash_record(double flight_seconds, Json aircraft, std::string submission_id) {
  Json r = Json::object();
  r["status"] = "crashed";
  r["flight_seconds"] = flight_seconds;
  r["aircraft"] = std::move(aircraft);
  r["submission_id"] = std::move(submission_id);
  return r;
}

Json gate_finish_record(double time_seconds, Json aircraft, Json lat, Json lon, std::string submission_id) {
  Json r = Json::object();
  r["status"] = "finished";
  r["time_seconds"] = time_seconds;
  r["aircraft"] = std::move(aircraft);
  r["lat"] = std::move(lat);
  r["lon"] = std::move(lon);
  r["submission_id"] = std::move(submission_id);
  return r;
}

Json course_finish_record(double time_seconds, Json event_id, Json course_id, Json course_revision,
                          Json checkpoint_proof, Json completed_laps, Json aircraft, Json lat, Json lon,
                          std::string submission_id) {
  Json r = Json::object();
  r["status"] = "finished";
  r["time_seconds"] = time_seconds;
  r["event_id"] = std::move(event_id);
  r["course_id"] = std::move(course_id);
  r["course_revision"] = std::move(course_revision);
  // Course results always carry this fixed telemetry source text.
  r["telemetry_source"] = "fsx-fsuipc4";
  r["checkpoint_proof"] = std::move(checkpoint_proof);
  r["completed_laps"] = std::move(completed_laps);
  r["aircraft"] = std::move(aircraft);
  r["lat"] = std::move(lat);
  r["lon"] = std::move(lon);
  r["submission_id"] = std::move(submission_id);
  return r;
}

// Values already in the record are kept. Only missing identifiers are copied, from the
// descriptor's id and its course's id and revision.
void complete_record(Json& record, const Json& event) {
  if (!record.contains("event_id")) {
    const Json* id = core::member(event, "id");
    if (id == nullptr) throw core::DataError("event descriptor has no 'id'");
    record["event_id"] = *id;
  }
  // Without a set course, only event_id is added.
  if (!core::member_set(event, "course")) return;
  const Json& course = event["course"];
  if (!course.is_object()) throw core::DataError("event 'course' is not a JSON object");
  // For each pair, a key already in the record is skipped. A course without the source member
  // throws DataError, and any members added earlier stay in the record.
  for (auto [key, source] : {std::pair{"course_id", "id"}, std::pair{"course_revision", "revision"}}) {
    if (record.contains(key)) continue;
    const Json* value = core::member(course, source);
    if (value == nullptr) throw core::DataError(std::string("event course has no '") + source + "'");
    record[key] = *value;
  }
}

}  // namespace server
