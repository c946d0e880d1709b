// The sampling loop driven step by step: a scripted source, a manual
// monotonic clock and a sleep that advances it and can stop the loop.

#include "app/sampling_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "fakes/manual_clock.h"

namespace {

using app::SamplingParts;
using app::UiValue;
using telemetry::Field;
using telemetry::Sample;
using telemetry::SamplePtr;

// What the loop did, in order, as short texts.
struct Trace {
  // Every call the loop makes into the harness, in order. Tests compare the whole list against an
  // expected sequence, so a call that is added, dropped or reordered makes them fail.
  std::vector<std::string> steps;
  // Each UI post as a kind and its value, kept beside the step texts so that posted() can read
  // back the status and error strings.
  std::vector<std::pair<std::string, UiValue>> posts;
  // Each pointer passed to publish, null ones included. A failed connection or read publishes
  // null, traced as "publish-null".
  std::vector<SamplePtr> published;
  void add(std::string s) { steps.push_back(std::move(s)); }
};

// A source whose reads follow a script: a sample, or an error text.
class ScriptedSource : public telemetry::Source {
 public:
  // Reads take script entries from the front. Each "ok" gives one new sample with lat 31.19. A
  // "fail" entry, or an empty script, throws without removing anything, so once a source fails it
  // keeps failing.
  ScriptedSource(Trace& trace, std::deque<std::string> script) : trace_(trace), script_(std::move(script)) {}
  SamplePtr read() override {
    if (script_.empty() || script_.front() == "fail") {
      trace_.add("read-fail");
      throw std::runtime_error("FSUIPC 读取失败");
    }
    script_.pop_front();
    trace_.add("read");
    auto s = std::make_shared<Sample>();
    s->set(Field::lat, 31.19);
    return s;
  }
  // Recorded so tests can check when the loop closes a source: after the reconnect wait, and at
  // the end of the loop.
  void close() override { trace_.add("close"); }

 private:
  Trace& trace_;
  std::deque<std::string> script_;
};

// Owns everything the loop touches. parts() wires each SamplingParts callback to record a step in
// trace, so one loop run becomes a plain list of texts.
struct Harness {
  Trace trace;
  // Only the sleep callback advances this clock, so loop time moves in exact steps of the waits
  // the loop asks for, starting from 1000 s.
  fakes::ManualClock clock{1000.0};
  std::atomic<bool> running{true};
  // Each connection attempt takes the next entry: "open-fail", or a read
  // script of "ok"/"fail".
  std::deque<std::deque<std::string>> attempts;
  // Decremented by each sleep. When it reaches zero the sleep clears running, so a value of 1 lets
  // the loop run until its first wait and then stop.
  int sleeps_left = 100;  // the loop stops after this many waits

  SamplingParts parts(bool mock = false) {
    SamplingParts p;
    p.running = &running;
    p.mock = mock;
    p.open_source = [this]() -> std::unique_ptr<telemetry::Source> {
      // An "open-fail" entry is used up. When the queue is empty the open fails every time and
      // nothing is removed.
      if (attempts.empty() || attempts.front().front() == "open-fail") {
        if (!attempts.empty()) attempts.pop_front();
        trace.add("open-fail");
        throw std::runtime_error("找不到 FSUIPC");
      }
      trace.add("open");
      // The entry is moved out and removed, so the next connection attempt takes the following
      // entry.
      auto script = std::move(attempts.front());
      attempts.pop_front();
      return std::make_unique<ScriptedSource>(trace, std::move(script));
    };
    p.post = [this](std::string kind, UiValue v) {
      trace.add("post " + kind);
      trace.posts.emplace_back(kind, std::move(v));
    };
    p.publish = [this](SamplePtr s) {
      trace.add(s ? "publish" : "publish-null");
      trace.published.push_back(std::move(s));
    };
    p.on_sample = [this](const Sample&) { trace.add("supervise"); };
    p.on_failure = [this] { trace.add("supervision-failure"); };
    // Comes from the manual clock, so the display throttle sees only the time that the sleeps add.
    p.monotonic = clock.fn();
    p.sleep = [this](double s) {
      // Seconds are truncated to whole milliseconds for the trace. For example, 0.05 becomes
      // "sleep 50ms" and 5.0 becomes "sleep 5000ms".
      trace.add("sleep " + std::to_string(static_cast<int>(s * 1000)) + "ms");
      clock.advance(s);
      // Cleared after the clock moves, so the loop finds running false when it next checks, once
      // this wait is over.
      if (--sleeps_left <= 0) running = false;
    };
    return p;
  }

  // The string values posted under one kind, in order. A non-string value, such as a sample, is
  // listed as "<sample>".
  std::vector<std::string> posted(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : trace.posts) {
      if (k != kind) continue;
      out.push_back(std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "<sample>");
    }
    return out;
  }
};

// With sleeps_left 1 the loop handles exactly one sample and then stops. The trace shows the
// required order: status after opening, publish before display, supervision after display, then
// the 50 ms wait, and close at the very end.
TEST(SamplingLoop, ReadsPublishesDisplaysFirstSampleAndSupervisesInThatOrder) {
  Harness h;
  h.attempts = {{"ok", "ok", "ok"}};
  h.sleeps_left = 1;
  app::sim_loop(h.parts());
  const std::vector<std::string> expected = {
      "open", "post status", "read", "publish", "post telemetry", "supervise", "sleep 50ms", "close"};
  EXPECT_EQ(h.trace.steps, expected);
  EXPECT_EQ(h.posted("status"), std::vector<std::string>{"FSUIPC 已连接，正在核验飞行数据…"});
}

TEST(SamplingLoop, SimulatedModeReportsTheSimulatedSource) {
  Harness h;
  h.attempts = {{"ok"}};
  h.sleeps_left = 1;
  app::sim_loop(h.parts(true));
  EXPECT_EQ(h.posted("status"), std::vector<std::string>{"已连接模拟数据源"});
}

// 40 samples at 0.05 s steps cover 2 s. Every sample is published, but the display is throttled to
// one post per 0.5 s of monotonic time, which gives 3 or 4 telemetry posts.
TEST(SamplingLoop, DisplaysAtMostEveryHalfSecondOnTheMonotonicClock) {
  Harness h;
  h.attempts = {std::deque<std::string>(40, "ok")};
  h.sleeps_left = 40;  // 40 samples, 0.05 s apart: 2 s
  app::sim_loop(h.parts());
  // Samples at 0.00, 0.05, ... : displayed at 0.0, 0.5, 1.0, 1.5 (floating
  // sums may put one step later, never earlier).
  const auto shown = h.posted("telemetry").size();
  EXPECT_GE(shown, 3u);
  EXPECT_LE(shown, 4u);
  EXPECT_EQ(h.trace.published.size(), 40u);
}

// When the open fails there is no source, so no "close" step appears. The failure is supervised,
// null is published, an error and a status are posted, and the loop waits 5 s before retrying.
TEST(SamplingLoop, FailedOpeningReportsWaitsFiveSecondsAndClosesNothing) {
  Harness h;
  h.attempts = {{"open-fail"}};
  h.sleeps_left = 1;
  app::sim_loop(h.parts());
  const std::vector<std::string> expected = {"open-fail",       "supervision-failure", "publish-null",
                                             "post telemetry_error", "post status",  "sleep 5000ms"};
  EXPECT_EQ(h.trace.steps, expected);
  EXPECT_EQ(h.posted("telemetry_error"),
            std::vector<std::string>{"FSX 数据连接已中断，正在重连；当前没有有效实时数据。"});
  EXPECT_EQ(h.posted("status"), std::vector<std::string>{"未连接到 FSX（找不到 FSUIPC），5 秒后重试"});
}

// The failed read is followed by the 5 s wait and only then by close. The new connection posts
// telemetry for its first sample straight away.
TEST(SamplingLoop, FailedReadClosesTheSourceAfterTheWaitAndReconnectsWithAnImmediateDisplay) {
  Harness h;
  h.attempts = {{"ok", "fail"}, {"ok"}};
  h.sleeps_left = 3;  // after the sample, after the failure, after the new sample
  app::sim_loop(h.parts());
  const std::vector<std::string> expected = {
      "open", "post status", "read", "publish", "post telemetry", "supervise", "sleep 50ms",
      "read-fail", "supervision-failure", "publish-null", "post telemetry_error", "post status", "sleep 5000ms",
      "close",
      "open", "post status", "read", "publish", "post telemetry", "supervise", "sleep 50ms", "close"};
  EXPECT_EQ(h.trace.steps, expected);
}

// An exception thrown by on_sample is handled like a lost connection. Its message is placed inside
// the retry status text, and the source is still closed.
TEST(SamplingLoop, ErrorOfTheSupervisionIsALostConnection) {
  Harness h;
  h.attempts = {{"ok"}};
  h.sleeps_left = 1;
  auto parts = h.parts();
  parts.on_sample = [](const Sample&) { throw core::DataError("lat 缺失"); };
  app::sim_loop(parts);
  EXPECT_EQ(h.posted("status").back(), "未连接到 FSX（lat 缺失），5 秒后重试");
  EXPECT_EQ(h.trace.steps.back(), "close");
}

// The first read fails and the 5 s wait clears running. The loop then closes the source and exits,
// so the second attempt is never opened.
TEST(SamplingLoop, ClearingRunningDuringTheReconnectWaitEndsAfterClosingWithoutNewAttempt) {
  Harness h;
  h.attempts = {{"fail"}, {"ok"}};
  h.sleeps_left = 1;  // the 5 s wait clears running
  app::sim_loop(h.parts());
  EXPECT_EQ(h.trace.steps.back(), "close");
  EXPECT_EQ(std::count(h.trace.steps.begin(), h.trace.steps.end(), "open"), 1);
}

// With running already false, a requested 30 s wait must return well under 5 s of real time.
TEST(SamplingLoop, SleepWhileRunningReturnsEarlyOnceCleared) {
  std::atomic<bool> running{false};
  const auto t0 = std::chrono::steady_clock::now();
  app::sleep_while_running(running, 30.0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

}  // namespace
