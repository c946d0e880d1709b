#include "detect/gate_geometry.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "core/errors.h"
#include "core/json_text.h"
#include "core/number_text.h"
#include "detect/checkpoint.h"

namespace detect {

namespace {

double cross(Xy o, Xy s, Xy t) { return (s.x - o.x) * (t.y - o.y) - (s.y - o.y) * (t.x - o.x); }

}  // namespace

std::string fmt_time(double seconds) {
  // Minutes and remainder as a floor division and its modulo, so that the
  // two always agree.
  double rem = floor_mod(seconds, 60.0);
  double minutes = std::floor((seconds - rem) / 60.0 + 0.5);
  std::string tail = core::fixed_text(rem, 2);
  if (tail.size() < 5) tail.insert(0, 5 - tail.size(), '0');
  return std::to_string(static_cast<std::int64_t>(minutes)) + ":" + tail;
}

Xy xy(double lat, double lon, double lat0, double lon0) {
  return {(lon - lon0) * METRES_PER_DEG_LON * std::cos(lat0 * DEG_TO_RAD), (lat - lat0) * METRES_PER_DEG_LAT};
}

int crossing(const Gate& gate, Position p, Position q) {
  const double lat0 = (gate[0] + gate[2]) / 2, lon0 = (gate[1] + gate[3]) / 2;
  const Xy a = xy(gate[0], gate[1], lat0, lon0), b = xy(gate[2], gate[3], lat0, lon0);
  const Xy pp = xy(p.lat, p.lon, lat0, lon0), qq = xy(q.lat, q.lon, lat0, lon0);
  // A step of exactly MAX_STEP_M is still tested.
  if (std::hypot(qq.x - pp.x, qq.y - pp.y) > MAX_STEP_M) return 0;
  const double length = std::hypot(b.x - a.x, b.y - a.y);
  if (length == 0.0)
    throw core::DataError("gate has length zero: both ends at " + core::number_text(gate[0]) + ", " +
                          core::number_text(gate[1]));
  const Xy u{(b.x - a.x) / length, (b.y - a.y) / length};
  const Xy a2{a.x - GATE_MARGIN_M * u.x, a.y - GATE_MARGIN_M * u.y};
  const Xy b2{b.x + GATE_MARGIN_M * u.x, b.y + GATE_MARGIN_M * u.y};
  const double d1 = cross(a2, b2, pp), d2 = cross(a2, b2, qq);
  const double d3 = cross(pp, qq, a2), d4 = cross(pp, qq, b2);
  // Both strict: a step touching the line, or whose line runs through an
  // end of the lengthened gate, is no crossing.
  if (d1 * d2 < 0 && d3 * d4 < 0) return d1 < 0 ? +1 : -1;
  return 0;
}

}  // namespace detect
