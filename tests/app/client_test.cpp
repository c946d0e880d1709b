// The client core without a toolkit: composed status, calibration, the
// pump with every message kind, the handling of events, the event polling
// and the login against a real HTTP server on loopback.

#include "app/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/calibration.h"
#include "app/status_text.h"
#include "app/fake_view.h"
#include "core/json_text.h"
#include "core/paths.h"
#include "server/scripted_server.h"
#include "server/temp_dir.h"
#include "telemetry/sample.h"

namespace {

using app::Client;
using app_test::FakeView;
using core::Json;
using telemetry::Field;
using telemetry::Sample;

// ---- composed status ----

struct StatusCase {
  const char* name;
  // monitoring, event_present, mock and ready are passed to composed_status in exactly this order.
  bool monitoring, event_present, mock, ready;
  const char* expected;
};

// Each row's expected text is the left part and the right part joined by the same separator. When
// monitoring is false, the left part is the viewing text whether or not an event is present. When
// mock is true, the right part is the simulated-mode text whatever ready says.
const StatusCase kStatusCases[] = {
    {"logged_in_with_event_live_data", true, true, false, true, "已登录监测 ｜ 真实数据正在更新"},
    {"logged_in_with_event_waiting_for_fsx", true, true, false, false, "已登录监测 ｜ 等待 FSX 进入飞行"},
    {"logged_in_without_event_live_data", true, false, false, true, "已登录，暂无赛事 ｜ 真实数据正在更新"},
    {"logged_in_without_event_waiting", true, false, false, false, "已登录，暂无赛事 ｜ 等待 FSX 进入飞行"},
    {"viewing_ignores_event_and_shows_live", false, true, false, true, "未登录（仅查看，不上传成绩） ｜ 真实数据正在更新"},
    {"viewing_waiting", false, false, false, false, "未登录（仅查看，不上传成绩） ｜ 等待 FSX 进入飞行"},
    {"simulated_mode_wins_over_ready", false, false, true, true, "未登录（仅查看，不上传成绩） ｜ 模拟模式"},
    {"simulated_mode_wins_over_not_ready", true, true, true, false, "已登录监测 ｜ 模拟模式"},
};

TEST(ComposedStatus, FollowsTheTables) {
  for (const auto& c : kStatusCases) {
    // SCOPED_TRACE names the failing row, because all rows share one test.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::composed_status(c.monitoring, c.event_present, c.mock, c.ready), c.expected);
  }
}

// ---- calibration ----

Sample position(double lat, double lon) {
  // This sample holds only a position, so telemetry_ready rejects it (it has no source name). It
  // is therefore usable only in simulated mode.
  Sample s;
  s.set(Field::lat, lat).set(Field::lon, lon);
  return s;
}

Sample ready_at(double lat, double lon) {
  // This sample passes every check in telemetry_ready: the source equals FSX_SOURCE_NAME, loading
  // is false, the aircraft has a visible character, sim_rate 1.0 is above 0, and the eight numeric
  // fields are finite. lat and lon must still stay within ±90 and ±180 for the sample to count as
  // ready.
  Sample s;
  s.set(Field::crashed, false).set(Field::on_ground, true).set(Field::vs_fpm, 0.0).set(Field::g_force, 1.0);
  s.set(Field::lat, lat).set(Field::lon, lon).set(Field::aircraft, "Cessna").set(Field::alt_m, 10.0);
  s.set(Field::agl_m, 0.0).set(Field::pitch_deg, 0.0).set(Field::bank_deg, 0.0).set(Field::paused, false);
  s.set(Field::slew, false).set(Field::loading, false).set(Field::sim_rate, 1.0);
  s.set(Field::telemetry_source, "fsx-fsuipc4");
  return s;
}

TEST(Calibration, SimulatedPositionGivesThePointThenTheGateText) {
  app::Calibration cal;
  const Sample s = position(31.19, 121.33);
  // The first press only records a point and puts nothing on the clipboard; the second press
  // produces the four-number gate text.
  const auto first = cal.press(&s, true);
  EXPECT_EQ(first.log, "标定点 1：31.19, 121.33，请移到门的另一端再点一次");
  EXPECT_FALSE(first.clipboard);
  const auto second = cal.press(&s, true);
  EXPECT_EQ(second.log, "门坐标（已复制，粘贴到后台）：31.19,121.33,31.19,121.33");
  EXPECT_EQ(second.clipboard, "31.19,121.33,31.19,121.33");
  // A completed pair clears the stored points, so the next press starts over;
  // ThirdPressStartsANewPair depends on this.
  EXPECT_EQ(cal.points(), 0u);
}

struct RoundCase {
  const char* name;
  double lat, lon;
  const char* expected_log;
};

// Traces of the rounding: 45.123456789 rounds at seven decimals to 45.1234568. 0.00000004 rounds
// to 0, written "0.0", while 0.00001 stays and is written shortest as 1e-05. -0.00000001 rounds to
// negative zero and keeps its sign as "-0.0". A whole number such as 31.0 keeps one decimal.
const RoundCase kRoundCases[] = {
    {"latitude_rounds_to_seven_decimals", 45.123456789, 7.0, "标定点 1：45.1234568, 7.0，请移到门的另一端再点一次"},
    {"whole_number_keeps_one_decimal", 31.0, -121.0, "标定点 1：31.0, -121.0，请移到门的另一端再点一次"},
    {"tiny_value_rounds_to_exponent_form", 0.00001, 0.00000004, "标定点 1：1e-05, 0.0，请移到门的另一端再点一次"},
    {"negative_zero_keeps_its_sign", -0.00000001, 0.5, "标定点 1：-0.0, 0.5，请移到门的另一端再点一次"},
};

TEST(Calibration, NumbersAreRoundedToSevenDecimalsAndWrittenShortest) {
  for (const auto& c : kRoundCases) {
    SCOPED_TRACE(c.name);
    app::Calibration cal;
    const Sample s = ready_at(c.lat, c.lon);
    // Real mode is used here (mock false), so ready_at supplies the full ready sample.
    EXPECT_EQ(cal.press(&s, false).log, c.expected_log);
  }
}

TEST(Calibration, RefusedPressesKeepTheFirstPoint) {
  app::Calibration cal;
  const Sample ready = ready_at(50.0, 8.0);
  // Every refused press below leaves the first point in place, whether the sample is null, not
  // ready in real mode, or empty.
  const Sample not_ready = position(51.0, 9.0);  // no telemetry_source: not ready in real mode
  EXPECT_EQ(cal.press(&ready, false).log, "标定点 1：50.0, 8.0，请移到门的另一端再点一次");
  EXPECT_EQ(cal.press(nullptr, false).log, "还没有读到 FSX 位置，请先连接游戏");
  EXPECT_EQ(cal.press(&not_ready, false).log, "还没有读到 FSX 位置，请先连接游戏");
  const Sample empty;
  // An empty sample is refused even in simulated mode, so simulated mode still needs a position.
  EXPECT_EQ(cal.press(&empty, true).log, "还没有读到 FSX 位置，请先连接游戏");
  EXPECT_EQ(cal.points(), 1u);
  const Sample second = ready_at(50.5, 8.5);
  // The second accepted point completes the pair begun by the first accepted press, ignoring the
  // refusals in between.
  EXPECT_EQ(cal.press(&second, false).clipboard, "50.0,8.0,50.5,8.5");
}

TEST(Calibration, ThirdPressStartsANewPair) {
  app::Calibration cal;
  const Sample a = position(1.0, 2.0);
  cal.press(&a, true);
  cal.press(&a, true);
  const Sample b = position(3.0, 4.0);
  EXPECT_EQ(cal.press(&b, true).log, "标定点 1：3.0, 4.0，请移到门的另一端再点一次");
}

// ---- the pump and the handlers, with a client without background threads ----

class ClientTest : public ::testing::Test {
 protected:
  // This redirects the machine-id file into the temporary directory, so tests never touch a real
  // one.
  ClientTest() { core::set_machine_file(dir.path() / "machine-id.txt"); }

  std::unique_ptr<Client> make(bool mock = false) {
    Client::Options o;
    o.mock = mock;
    // Without the sampling thread, messages reach the view only when a test calls drain, which
    // keeps every check deterministic.
    o.start_sampling = false;
    o.pending_file = dir.path() / "pending.json";
    // The injected sleep shortens every wait the client asks for to 10 ms.
    o.sleep = [](double) { std::this_thread::sleep_for(std::chrono::milliseconds(10)); };
    return std::make_unique<Client>(view, std::move(o));
  }

  testing_files::TempDir dir;
  FakeView view;
};

TEST_F(ClientTest, PumpHandlesEveryKindInOrderAndIgnoresUnknownKinds) {
  auto client = make();
  auto& q = client->state()->events;
  q.post("status", std::string("S1"));
  q.post("log", std::string("第一行"));
  // A message of an unknown kind is dropped without a log line and does not stop the messages
  // behind it.
  q.post("no_such_kind", std::string("x"));
  q.post("telemetry_error", std::string("断开"));
  q.post("log", std::string("第二行"));
  client->drain();
  EXPECT_EQ(view.status, "S1");
  EXPECT_EQ(view.telemetry, "断开");
  EXPECT_EQ(view.log, (std::vector<std::string>{"第一行", "第二行"}));
  // The queue must be empty after one drain.
  EXPECT_EQ(q.size(), 0u);
}

TEST_F(ClientTest, TelemetryShowsTheLiveTextThenTheComposedStatus) {
  auto client = make();
  client->state()->events.post("status", std::string("FSUIPC 已连接，正在核验飞行数据…"));
  // A position-only sample in real mode is not ready. The telemetry text therefore becomes the
  // waiting text, replacing the earlier status, and the status line is recomposed from it.
  client->state()->events.post("telemetry", std::make_shared<const Sample>(position(31.19, 121.33)));
  client->drain();
  EXPECT_EQ(view.telemetry, "FSUIPC 已连接，等待 FSX 载入并进入飞行。\n尚未取得有效的机型和飞行数据，请勿把载入时的零值当作遥测。");
  EXPECT_EQ(view.status, "未登录（仅查看，不上传成绩） ｜ 等待 FSX 进入飞行");
}

TEST_F(ClientTest, SimulatedTelemetryShowsTheSimulatedNotice) {
  auto client = make(true);
  client->state()->events.post("telemetry", std::make_shared<const Sample>(position(31.19, 121.33)));
  client->drain();
  EXPECT_EQ(view.telemetry, "模拟数据模式：这些数值不是真实 FSX 飞行数据。");
  EXPECT_EQ(view.status, "未登录（仅查看，不上传成绩） ｜ 模拟模式");
}

TEST_F(ClientTest, MalformedMessageIsReportedAndThePumpGoesOn) {
  auto client = make();
  // A number where text is expected makes that message fail. The failure is logged with the
  // message kind in parentheses, and the next message is still handled.
  client->state()->events.post("status", Json(5));  // a status must be a text
  client->state()->events.post("log", std::string("之后"));
  client->drain();
  ASSERT_EQ(view.log.size(), 2u);
  // rfind(…, 0) == 0 checks for a prefix, because the rest of the failure line varies.
  EXPECT_EQ(view.log[0].rfind("界面消息处理失败（status）", 0), 0u) << view.log[0];
  EXPECT_EQ(view.log[1], "之后");
}

// A view whose log writes post another message, as a background thread
// could at any moment: the pump takes it in the same run.
class PostingView : public FakeView {
 public:
  app::UiQueue* queue = nullptr;
  void write(const std::string& m) override {
    FakeView::write(m);
    // Posting from inside write happens while the pump is running, like a background thread
    // posting at that moment.
    if (m == "first") queue->post("log", std::string("posted during the run"));
  }
};

TEST(ClientPump, MessagesPostedDuringTheRunAreHandledInTheSameRun) {
  testing_files::TempDir dir;
  PostingView view;
  Client::Options o;
  o.start_sampling = false;
  o.pending_file = dir.path() / "pending.json";
  Client client(view, std::move(o));
  // The view needs the client's queue, so it can be wired only after the client is built.
  view.queue = &client.state()->events;
  client.state()->events.post("log", std::string("first"));
  client.drain();
  EXPECT_EQ(view.log, (std::vector<std::string>{"first", "posted during the run"}));
}

TEST_F(ClientTest, LandingResultIsLoggedAndQueuedCrashIsQueuedSilently) {
  auto client = make();
  const Json landing = Json::parse(
      R"({"touchdown_fpm": -152.4, "touchdown_g": 1.234, "flight_seconds": 61.0, "aircraft": "C172", "lat": 31.19, "lon": 121.33, "submission_id": "a1", "event_id": 7})");
  const Json crash = Json::parse(R"({"status": "crashed", "flight_seconds": 12.0, "aircraft": "C172", "submission_id": "b2"})");
  client->state()->events.post("result", landing);
  client->state()->events.post("result", crash);
  client->drain();
  // Only the landing result yields a log line; the crash result is queued without one.
  EXPECT_EQ(view.log, std::vector<std::string>{"检测到接地：-152.4 fpm，G 1.234，飞行 61.0 秒"});
  const auto queued = client->state()->pending.snapshot();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0]["submission_id"], "a1");
  EXPECT_EQ(queued[1]["submission_id"], "b2");
  // The file holds both, in order.
  const std::string file = testing_files::read_bytes(dir.path() / "pending.json");
  // Both submissions are in the pending file, and a1 appears before b2, matching their posting
  // order.
  EXPECT_LT(file.find("\"a1\""), file.find("\"b2\""));
}

TEST_F(ClientTest, QueueFileLoadedAtStartIsKept) {
  // This file is written before the client is made, so the client loads the existing queue at
  // construction.
  testing_files::write_bytes(dir.path() / "pending.json", R"([{"submission_id": "old"}])");
  auto client = make();
  EXPECT_EQ(client->state()->pending.size(), 1u);
}

// ---- events ----

Json time_event() {
  // A time-mode event with a start gate, a finish gate and two laps; this is the case that gets a
  // gate configuration.
  return Json::parse(R"({"id": 2, "name": "双门计时赛", "mode_label": "计时赛", "mode": "time",
    "start_gate": [31.185, 121.3, 31.195, 121.3], "finish_gate": [31.185, 121.35, 31.195, 121.35], "laps": 2, "max_attempts": 3, "used": 0})");
}

TEST_F(ClientTest, FirstEventIsShownWithoutLogLaterChangesAreLogged) {
  auto client = make();
  // A null event is the first event the client sees: it sets the event text without writing a log
  // line.
  client->state()->events.post("event", Json(nullptr));
  client->drain();
  EXPECT_EQ(view.event, "当前没有进行中的赛事");
  EXPECT_TRUE(view.log.empty());
  // Here the event pair holds no event.
  EXPECT_FALSE(client->state()->event_pair().event);

  client->state()->events.post("event", time_event());
  client->drain();
  ASSERT_EQ(view.log.size(), 1u);
  EXPECT_EQ(view.log[0], "赛事已更新：" + view.event);
  const auto pair = client->state()->event_pair();
  ASSERT_TRUE(pair.event && pair.gate);
  EXPECT_EQ(pair.gate->laps, 2);
  EXPECT_EQ(pair.gate->finish_gate, Json::parse("[31.185, 121.35, 31.195, 121.35]"));

  // Posting the same descriptor again produces the same text, so no update line is written.
  client->state()->events.post("event", time_event());  // unchanged text: nothing
  client->drain();
  EXPECT_EQ(view.log.size(), 1u);
}

struct GateCase {
  const char* name;
  const char* event;
  bool gate;
};

// Gates exist only for a time-mode event with a non-empty start gate and no course. A course,
// landing mode or an empty start gate each leave the gate empty.
const GateCase kGateCases[] = {
    {"time_event_with_start_gate_has_gates",
     R"({"id": 1, "name": "a", "mode_label": "m", "mode": "time", "start_gate": [1, 2, 3, 4], "finish_gate": [1, 2, 3, 4]})", true},
    {"course_event_has_no_gates",
     R"({"id": 1, "name": "a", "mode_label": "m", "mode": "time", "start_gate": [1, 2, 3, 4],
         "course": {"id": "c", "name": "c", "revision": 1, "checkpoints": [{"kind": "GateRacePoint"}], "laps": 1}})",
     false},
    {"landing_mode_has_no_gates", R"({"id": 1, "name": "a", "mode_label": "m", "mode": "landing", "start_gate": [1, 2, 3, 4]})",
     false},
    {"empty_start_gate_has_no_gates", R"({"id": 1, "name": "a", "mode_label": "m", "mode": "time", "start_gate": []})", false},
};

TEST_F(ClientTest, GateConfigurationOnlyForTimeEventsWithoutCourse) {
  for (const auto& c : kGateCases) {
    SCOPED_TRACE(c.name);
    // A fresh client for each case keeps one case's event from affecting the next.
    auto client = make();
    client->state()->events.post("event", Json::parse(c.event));
    client->drain();
    EXPECT_EQ(static_cast<bool>(client->state()->event_pair().gate), c.gate);
  }
}

// The second bad descriptor repeats the same problem, so the invalid line appears once.
TEST_F(ClientTest, InvalidDescriptorCountsAsNoEventAndIsLoggedOncePerProblem) {
  auto client = make();
  client->state()->events.post("event", time_event());
  client->drain();
  // A descriptor the client cannot use counts as no current event.
  const Json bad = Json::parse(R"({"id": 9, "name": "坏赛事"})");  // no mode_label
  client->state()->events.post("event", bad);
  client->state()->events.post("event", bad);
  client->drain();
  EXPECT_EQ(view.event, "当前没有进行中的赛事");
  EXPECT_FALSE(client->state()->event_pair().event);
  EXPECT_FALSE(client->state()->event_pair().gate);
  int invalid_lines = 0;
  // This counts the lines that begin with the invalid-event prefix.
  for (const auto& l : view.log) invalid_lines += l.rfind("赛事数据无效，已按无赛事处理：", 0) == 0;
  EXPECT_EQ(invalid_lines, 1);
  // The change from the valid event to no event is still logged as an ordinary update.
  EXPECT_EQ(view.log.back(), "赛事已更新：当前没有进行中的赛事");
}

TEST(EventLoop, PollsAtOnceWaitsFiveSecondsAndSwallowsErrors) {
  std::atomic<bool> running{true};
  std::vector<Json> posted;
  std::vector<double> waits;
  int calls = 0;
  app::event_loop(
      running,
      [&]() -> Json {
        // Trace of the loop: call 1 posts id 1 and waits 5 s, and call 2 throws, is swallowed and
        // waits 5 s. Call 3 then posts id 3 and waits 5 s, and the third wait clears running,
        // ending the loop. The result is two posts and three waits.
        if (++calls == 2) throw server::NetworkError("down");
        return Json{{"id", calls}};
      },
      [&](Json v) { posted.push_back(std::move(v)); },
      [&](double s) {
        waits.push_back(s);
        if (waits.size() == 3) running = false;
      });
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0]["id"], 1);
  EXPECT_EQ(posted[1]["id"], 3);
  EXPECT_EQ(waits, (std::vector<double>{5.0, 5.0, 5.0}));
}

// ---- login against a real HTTP server ----

TEST_F(ClientTest, WrongPasswordShowsTheServersTextAndASecondAttemptSucceeds) {
  testing_server::ScriptedServer server;
  // The login route answers 401 on the first request and 200 on the second, so one client can see
  // both outcomes.
  server.script("/api/login", {{401, R"({"error": "用户名或密码错误"})"},
                               {200, R"({"token": "t1", "display_name": "演示飞行员"})"}});
  server.script("/api/me/event", {{200, R"({"event": null})"}});
  server.script("/api/results", {{200, R"({"ok": true})"}});
  auto client = make();
  view.server = server.address();
  view.user = "demo";
  view.password = "wrong";
  // A failed login shows the server's error text in the login dialog, and the client stays viewing
  // without monitoring.
  client->start();
  EXPECT_EQ(view.login_errors, std::vector<std::string>{"用户名或密码错误"});
  EXPECT_FALSE(view.logged_in);
  EXPECT_FALSE(client->state()->monitoring());

  view.password = "right";
  client->start();
  EXPECT_TRUE(view.logged_in);
  EXPECT_TRUE(client->state()->monitoring());
  // The log line uses the display_name returned by the server.
  EXPECT_EQ(view.log, std::vector<std::string>{"已登录：演示飞行员"});

  // The event thread polls at once: its null event shows the no-event line.
  for (int i = 0; i < 500 && view.event.empty(); ++i) {
    // The event thread runs in the background, so the test keeps draining for up to about five
    // seconds until the event text arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    client->drain();
  }
  EXPECT_EQ(view.event, "当前没有进行中的赛事");
  // Clearing running stops the background threads, and the test waits at most ten seconds for them
  // to end.
  client->state()->running = false;
  EXPECT_TRUE(client->state()->wait_threads_ended(10.0));
}

TEST_F(ClientTest, LoginWithoutDisplayNameLogsTheTypedUserName) {
  testing_server::ScriptedServer server;
  // The reply has no display_name, so the log line falls back to the typed user name.
  server.script("/api/login", {{200, R"({"token": "t1"})"}});
  server.script("/api/me/event", {{200, R"({"event": null})"}});
  auto client = make();
  view.server = server.address();
  view.user = "飞行员乙";
  client->start();
  EXPECT_EQ(view.log, std::vector<std::string>{"已登录：飞行员乙"});
  client->state()->running = false;
  EXPECT_TRUE(client->state()->wait_threads_ended(10.0));
}

TEST_F(ClientTest, UnreachableServerShowsTheNetworkErrorAndStaysViewing) {
  auto client = make();
  // Nothing listens on port 1, so the login fails with a network error, and that error's text is
  // shown.
  view.server = "http://127.0.0.1:1";
  client->start();
  ASSERT_EQ(view.login_errors.size(), 1u);
  EXPECT_FALSE(view.login_errors[0].empty());
  EXPECT_FALSE(client->state()->monitoring());
}

TEST_F(ClientTest, CalibrationPutsTheGateTextOnTheClipboard) {
  auto client = make(true);
  // publish stores the latest sample directly, without the queue; both calibrate presses then read
  // it.
  client->state()->publish(std::make_shared<const Sample>(position(31.19, 121.33)));
  client->calibrate();
  client->calibrate();
  EXPECT_EQ(view.clipboard, std::vector<std::string>{"31.19,121.33,31.19,121.33"});
  EXPECT_EQ(view.log.back(), "门坐标（已复制，粘贴到后台）：31.19,121.33,31.19,121.33");
}

TEST_F(ClientTest, RealModeWithoutDataRefusesCalibration) {
  // In real mode no sample has been published, so the press is refused and nothing goes to the
  // clipboard.
  auto client = make(false);
  client->calibrate();
  EXPECT_EQ(view.log, std::vector<std::string>{"还没有读到 FSX 位置，请先连接游戏"});
  EXPECT_TRUE(view.clipboard.empty());
}

}  // namespace
