#pragma once
// Result records for the queue's tests and benchmarks, built with the
// client's own record builders.

#include <string>

#include "core/json.h"
#include "server/result_record.h"

namespace testing_records {

using core::Json;

inline std::string id_of(int n) {
  std::string id = std::to_string(n);
  return std::string(32 - id.size(), '0') + id;
}

inline Json landing(int n) {
  Json record = server::landing_record(-152.4, 1.234, 61.0, "空客 A320", 31.1904567, 121.3312345, id_of(n));
  record["event_id"] = 7;
  return record;
}

inline Json course_sample(double lat, double t) {
  Json sample = Json::object();
  sample["lat"] = lat;
  sample["lon"] = 121.33;
  sample["alt_m"] = 120.5;
  sample["agl_m"] = 35.25;
  sample["pitch_deg"] = -1.5;
  sample["bank_deg"] = 12.0;
  sample["t"] = t;
  return sample;
}

// A course finish record with `entries` proof entries (10 checkpoints a lap).
inline Json course_finish(int n, int entries) {
  Json proof = Json::array();
  for (int k = 0; k < entries; ++k) {
    Json entry = Json::object();
    entry["point_id"] = "cp-" + std::to_string(k % 10);
    entry["lap"] = k / 10 + 1;
    entry["prev"] = course_sample(31.19 + k * 0.001, 10.0 * k + 0.45);
    entry["sample"] = course_sample(31.1905 + k * 0.001, 10.0 * k + 0.5);
    proof.push_back(std::move(entry));
  }
  return server::course_finish_record(390.0, 7, "c-1", 3, std::move(proof), entries / 10, "Extra 300S", 31.2,
                                      121.3, id_of(n));
}

}  // namespace testing_records
