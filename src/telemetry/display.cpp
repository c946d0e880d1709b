/*
 * Builds the live-data text of the main window: a fixed notice in mock mode, a waiting notice
 * until telemetry_ready accepts the sample, and otherwise a header line with source, time and
 * flight state followed by lines for aircraft, position, altitude, attitude, vertical speed, G and
 * simulation rate.
 */
#include "telemetry/display.h"

#include "core/clock.h"
#include "core/number_text.h"
#include "telemetry/readiness.h"

namespace telemetry {

std::string format_telemetry(const Sample& s, bool mock) { return format_telemetry(s, mock, core::local_hms()); }

std::string format_telemetry(const Sample& s, bool mock, const std::string& hms) {
  if (mock) return "模拟数据模式：这些数值不是真实 FSX 飞行数据。";
  if (!telemetry_ready(s))
    return "FSUIPC 已连接，等待 FSX 载入并进入飞行。\n尚未取得有效的机型和飞行数据，请勿把载入时的零值当作遥测。";

  std::string states;
  // Crashed takes precedence over on ground, which takes precedence over airborne; pause and slew
  // are appended after that single state.
  if (s.flag(Field::crashed)) states = "已坠机";
  else if (s.flag(Field::on_ground)) states = "地面";
  else states = "空中";
  if (s.flag(Field::paused)) states += " / 已暂停，数值可能保持不变";
  if (s.flag(Field::slew)) states += " / Slew 移动模式，不计入赛道成绩";

  // Each number gets a fixed count of decimals per field; only the simulation rate uses general6
  // instead.
  auto num = [&](Field f, int decimals) { return core::fixed_text(*s.number(f), decimals); };
  std::string out;
  out += "真实 FSX 遥测 / FSUIPC4 · " + hms + " · " + states + "\n";
  out += "机型：" + *s.text(Field::aircraft) + "\n";
  out += "纬度 " + num(Field::lat, 7) + "   经度 " + num(Field::lon, 7) + "\n";
  out += "海拔 " + num(Field::alt_m, 2) + " m   离地 " + num(Field::agl_m, 2) + " m\n";
  out += "俯仰 " + num(Field::pitch_deg, 1) + "°   滚转 " + num(Field::bank_deg, 1) + "°   垂直速度 " +
         num(Field::vs_fpm, 1) + " fpm\n";
  out += "G 值 " + num(Field::g_force, 3) + "   模拟速率 " + core::general6(*s.number(Field::sim_rate)) + "x";
  return out;
}

}  // namespace telemetry
