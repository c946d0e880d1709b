#include "telemetry/mock_source.h"

#include <cmath>

namespace telemetry {

MockSource::MockSource(core::ClockFn wall, Uniform uniform)
    : wall_(std::move(wall)), uniform_(std::move(uniform)), engine_(std::random_device{}()) {
  if (!uniform_) {
    uniform_ = [this](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine_); };
  }
  t0_ = wall_();
  draw_vs_land();
}

void MockSource::draw_vs_land() { vs_land_ = -uniform_(40.0, 400.0); }

SamplePtr MockSource::read() {
  double t = std::fmod(wall_() - t0_, 30.0);
  if (t < 0) t += 30.0;  // floor modulo: a clock set back still gives [0, 30)
  if (t >= 30.0) t = 0.0;
  const bool airborne = 3.0 < t && t < 20.0;
  if (t < 0.1) draw_vs_land();  // a new cycle begins

  double g = 1.0 + ((20.0 <= t && t < 20.3) ? std::fabs(vs_land_) / 400.0 : uniform_(0.0, 0.05));

  auto s = std::make_shared<Sample>();
  s->set(Field::on_ground, !airborne);
  // The climb and level-flight rates are whole numbers; the landing rate is
  // the drawn fractional value.
  if (!airborne || (t >= 8.0 && t <= 15.0)) s->set(Field::vs_fpm, std::int64_t{0});
  else if (t < 8.0) s->set(Field::vs_fpm, std::int64_t{800});
  else s->set(Field::vs_fpm, vs_land_);
  s->set(Field::g_force, g);
  s->set(Field::lat, 31.19);
  s->set(Field::lon, 121.33);
  s->set(Field::aircraft, "模拟机型 C172");
  return s;
}

}  // namespace telemetry
