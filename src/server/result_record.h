#pragma once
// The four kinds of Result record, built with their members in order, and
// their completion with the event's identifiers. A record is a JSON object;
// nobody changes it after the race supervision has posted it.

#include <string>

#include "core/json.h"

namespace server {

using core::Json;

// Landing: touchdown_fpm (1 decimal), touchdown_g (3 decimals),
// flight_seconds (1 decimal), aircraft, lat, lon, submission_id. The caller
// passes values already rounded; aircraft, lat and lon as the sample held them.
Json landing_record(double touchdown_fpm, double touchdown_g, double flight_seconds, Json aircraft, Json lat,
                    Json lon, std::string submission_id);

// Crash: status "crashed", flight_seconds, aircraft, submission_id.
Json crash_record(double flight_seconds, Json aircraft, std::string submission_id);

// Gate finish: status "finished", time_seconds, aircraft, lat, lon,
// submission_id.
Json gate_finish_record(double time_seconds, Json aircraft, Json lat, Json lon, std::string submission_id);

// Course finish: status "finished", time_seconds, event_id, course_id,
// course_revision, telemetry_source "fsx-fsuipc4", checkpoint_proof,
// completed_laps, aircraft, lat, lon, submission_id.
Json course_finish_record(double time_seconds, Json event_id, Json course_id, Json course_revision,
                          Json checkpoint_proof, Json completed_laps, Json aircraft, Json lat, Json lon,
                          std::string submission_id);

// Adds the event's identifiers at the end of `record`, only where a key is
// absent (a present key keeps its value, even null): event_id from the
// event's `id`; when the event's `course` is set, course_id and
// course_revision from the course's `id` and `revision`. Throws
// core::DataError when a member to copy is missing.
void complete_record(Json& record, const Json& event);

}  // namespace server
