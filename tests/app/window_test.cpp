// The main window on Qt's offscreen platform: its layout, its initial texts
// and states, the log pane, the pump timer, the login dialog and the
// clipboard.

#include "app/app.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QThread>
#include <QWidget>

#include "app/qt_app.h"
#include "core/paths.h"
#include "server/scripted_server.h"
#include "server/temp_dir.h"

namespace {

using telemetry::Field;

// Each test gets a fresh temporary directory and root widget. The App under test is built as a
// child of root through make().
class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    // Runs after all members are constructed, and points the machine file into this test's
    // temporary directory before any App is made.
    core::set_machine_file(dir.path() / "machine-id.txt");
  }

  // An App without the sampling thread unless asked for.
  std::unique_ptr<app::App> make(bool mock, bool sampling = false) {
    // Sampling stays off by default. The pending file also lives in the temporary directory, so
    // tests do not share it.
    app::Client::Options o;
    o.mock = mock;
    o.start_sampling = sampling;
    o.pending_file = dir.path() / "pending.json";
    auto a = std::make_unique<app::App>(&root, std::move(o));
    // Login error messages are collected here instead of being shown, so tests can compare their
    // text.
    a->login_error_dialog = [this](const std::string& m) { dialogs.push_back(m); };
    return a;
  }

  // The child widget of a grid cell (every cell holds one padded box).
  QWidget* cell_child(app::App& a, int row, int col) {
    // Each grid cell holds a wrapper widget, and the real widget sits at index 0 of the wrapper's
    // layout.
    QLayoutItem* item = a.grid()->itemAtPosition(row, col);
    EXPECT_NE(item, nullptr);
    return item->widget()->layout()->itemAt(0)->widget();
  }
  // The wrapper layout's margins are the padding around a cell's widget.
  QMargins cell_margins(app::App& a, int row, int col) {
    return a.grid()->itemAtPosition(row, col)->widget()->layout()->contentsMargins();
  }
  // The alignment of the inner item within the wrapper. An empty alignment means the widget is
  // stretched to fill the cell.
  Qt::Alignment cell_alignment(app::App& a, int row, int col) {
    return a.grid()->itemAtPosition(row, col)->widget()->layout()->itemAt(0)->alignment();
  }

  // The application exists before the first widget.
  struct QtReady {
    // Members are constructed in declaration order. Declaring this before dir and root makes the
    // QApplication exist before root is built.
    QtReady() { app_test::qt_app(); }
  } qt_ready;
  testing_files::TempDir dir;
  QWidget root;
  std::vector<std::string> dialogs;
};

// The window is 640×660 with a 600×600 minimum. Only column 1 stretches horizontally, and only row
// 7, the log pane, stretches vertically.
TEST_F(WindowTest, TitleSizesAndMarginsFollowTheLayout) {
  auto a = make(false);
  EXPECT_EQ(root.windowTitle(), QString::fromUtf8("FSX 赛事客户端 · Tindrel"));
  EXPECT_EQ(root.size(), QSize(640, 660));
  EXPECT_EQ(root.minimumSize(), QSize(600, 600));
  EXPECT_EQ(a->grid()->contentsMargins(), QMargins(12, 12, 12, 12));
  EXPECT_EQ(a->grid()->columnStretch(0), 0);
  EXPECT_EQ(a->grid()->columnStretch(1), 1);
  for (int row = 0; row < 7; ++row) EXPECT_EQ(a->grid()->rowStretch(row), 0) << row;
  EXPECT_EQ(a->grid()->rowStretch(7), 1);
}

TEST_F(WindowTest, SimulatedModeTitleEndsInTheSimulatedMark) {
  auto a = make(true);
  EXPECT_EQ(root.windowTitle(), QString::fromUtf8("FSX 赛事客户端 · Tindrel [模拟模式]"));
}

TEST_F(WindowTest, RowsHoldTheirLabelsEntriesAndButtons) {
  auto a = make(false);
  const char* labels[] = {"服务器地址", "用户名", "密码"};
  QLineEdit* entries[] = {a->server_entry(), a->user_entry(), a->password_entry()};
  // The width of the digit zero in the entry font serves as the unit for the 36-character width
  // checks below.
  const int zero = a->server_entry()->fontMetrics().horizontalAdvance(QLatin1Char('0'));
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    auto* label = qobject_cast<QLabel*>(cell_child(*a, row, 0));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString::fromUtf8(labels[row]));
    EXPECT_EQ(cell_margins(*a, row, 0), QMargins(0, 3, 0, 3));
    EXPECT_TRUE(cell_alignment(*a, row, 0) & Qt::AlignLeft);
    EXPECT_EQ(cell_child(*a, row, 1), entries[row]);
    EXPECT_EQ(cell_margins(*a, row, 1), QMargins(0, 3, 0, 3));
    EXPECT_TRUE(cell_alignment(*a, row, 1) & Qt::AlignHCenter);
    // 36 characters wide, plus the frame, and fixed.
    EXPECT_GE(entries[row]->width(), 36 * zero);
    EXPECT_LT(entries[row]->width(), 38 * zero);
    EXPECT_EQ(entries[row]->minimumWidth(), entries[row]->maximumWidth());
  }
  // The server field starts with a local address, and both credential fields start empty.
  EXPECT_EQ(a->server_entry()->text(), "http://127.0.0.1:8081");
  EXPECT_TRUE(a->user_entry()->text().isEmpty());
  EXPECT_TRUE(a->password_entry()->text().isEmpty());
  EXPECT_EQ(a->password_entry()->echoMode(), QLineEdit::Password);
  // The password mask character is read from the style hint and must be '*'.
  EXPECT_EQ(a->password_entry()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                    a->password_entry()),
            '*');

  EXPECT_EQ(cell_child(*a, 3, 0), a->login_button());
  EXPECT_EQ(a->login_button()->text(), QString::fromUtf8("登录并开始监测"));
  EXPECT_TRUE(a->login_button()->isEnabled());
  EXPECT_EQ(cell_margins(*a, 3, 0), QMargins(0, 8, 0, 8));
  EXPECT_EQ(cell_alignment(*a, 3, 0), Qt::Alignment{});  // stretched
  EXPECT_EQ(cell_child(*a, 3, 1), a->calibrate_button());
  EXPECT_EQ(a->calibrate_button()->text(), QString::fromUtf8("标定门坐标"));
  // Calibration stays disabled until a successful login.
  EXPECT_FALSE(a->calibrate_button()->isEnabled());
  EXPECT_TRUE(cell_alignment(*a, 3, 1) & Qt::AlignRight);
}

// Rows 4 to 7 each hold one wrapper widget spanning both columns. The span is looked up through
// that widget's index in the grid.
TEST_F(WindowTest, EventStatusTelemetryAndLogRowsSpanBothColumns) {
  auto a = make(false);
  for (int row = 4; row <= 7; ++row) {
    int r, c, rs, cs;
    a->grid()->getItemPosition(a->grid()->indexOf(a->grid()->itemAtPosition(row, 0)->widget()), &r, &c, &rs, &cs);
    EXPECT_EQ(cs, 2) << row;
  }
  EXPECT_EQ(cell_child(*a, 4, 0), a->event_label());
  EXPECT_TRUE(a->event_label()->text().isEmpty());
  // The event label uses the colour 0x00aa55 and wraps at 420 pixels.
  EXPECT_EQ(a->event_label()->palette().color(QPalette::WindowText), QColor(0x00, 0xaa, 0x55));
  EXPECT_TRUE(a->event_label()->wordWrap());
  EXPECT_EQ(a->event_label()->maximumWidth(), 420);

  EXPECT_EQ(cell_child(*a, 5, 0), a->status_label());
  EXPECT_EQ(a->status_label()->text(), QString::fromUtf8("未登录；正在连接 FSX，可先查看实时数据"));
  EXPECT_FALSE(a->status_label()->wordWrap());

  EXPECT_EQ(cell_child(*a, 6, 0), a->telemetry_group());
  EXPECT_EQ(cell_margins(*a, 6, 0), QMargins(0, 8, 0, 8));
  EXPECT_EQ(a->telemetry_group()->title(), QString::fromUtf8("实时飞行数据（无需登录即可核验）"));
  EXPECT_EQ(a->telemetry_group()->layout()->contentsMargins(), QMargins(8, 8, 8, 8));
  EXPECT_EQ(a->telemetry_label()->text(), QString::fromUtf8("正在等待 FSX / FSUIPC4 连接…"));
  EXPECT_TRUE(a->telemetry_label()->alignment() & Qt::AlignLeft);
  EXPECT_TRUE(a->telemetry_label()->wordWrap());
  EXPECT_EQ(a->telemetry_label()->maximumWidth(), 570);

  EXPECT_EQ(cell_child(*a, 7, 0), a->log_pane());
  EXPECT_EQ(cell_margins(*a, 7, 0), QMargins(0, 6, 0, 6));
  EXPECT_TRUE(a->log_pane()->isReadOnly());
  EXPECT_TRUE(a->log_pane()->toPlainText().isEmpty());
  const int zero = a->log_pane()->fontMetrics().horizontalAdvance(QLatin1Char('0'));
  // The size hint must fit at least 76 zero-width characters and 13 lines.
  EXPECT_GE(a->log_pane()->sizeHint().width(), 76 * zero);
  EXPECT_GE(a->log_pane()->sizeHint().height(), 13 * a->log_pane()->fontMetrics().lineSpacing());
}

// Each write adds "hh:mm:ss " (9 characters) before the message. mid(9) strips that prefix. A
// message with a newline gets the stamp only on its first line, so 202 writes produce 203 lines.
TEST_F(WindowTest, LogLinesStartWithTheTimeAndKeepEveryLineScrolledToTheEnd) {
  auto a = make(false);
  // Shown so the log pane is laid out and its scroll bar gets a real range.
  root.show();
  a->write("第一行");
  a->write("两行\n的消息");
  for (int i = 0; i < 200; ++i) a->write("行 " + std::to_string(i));
  const QStringList lines = a->log_pane()->toPlainText().split('\n');
  ASSERT_GE(lines.size(), 203);
  const QRegularExpression stamp("^\\d\\d:\\d\\d:\\d\\d ");
  EXPECT_TRUE(stamp.match(lines[0]).hasMatch());
  EXPECT_EQ(lines[0].mid(9), QString::fromUtf8("第一行"));
  EXPECT_EQ(lines[1].mid(9), QString::fromUtf8("两行"));
  EXPECT_EQ(lines[2], QString::fromUtf8("的消息"));
  EXPECT_EQ(lines[202].mid(9), QString::fromUtf8("行 199"));
  QScrollBar* bar = a->log_pane()->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());
  // A maximum above zero shows the 203 lines overflow the pane, so sitting at the maximum means
  // the pane scrolled to the end.
  EXPECT_GT(bar->maximum(), 0);
  root.hide();
}

// Events are posted into the client state and delivered by calling drain() directly. A null event
// replaces the empty event label with a fixed text. The timer is still active afterwards.
TEST_F(WindowTest, PumpRunsEveryHundredMillisecondsAndReArmsItself) {
  auto a = make(false);
  EXPECT_TRUE(a->pump_timer()->isActive());
  EXPECT_EQ(a->pump_timer()->interval(), 100);
  a->client().state()->events.post("status", std::string("状态"));
  a->client().state()->events.post("event", core::Json(nullptr));
  a->drain();
  EXPECT_EQ(a->status_label()->text(), QString::fromUtf8("状态"));
  EXPECT_EQ(a->event_label()->text(), QString::fromUtf8("当前没有进行中的赛事"));
  EXPECT_TRUE(a->pump_timer()->isActive());
}

// The scripted server answers the login with 403 and an error member. The dialog receives exactly
// that member's text, and both buttons keep their state.
TEST_F(WindowTest, LoginFailureShowsTheDialogWithTheServersTextAndKeepsTheButton) {
  testing_server::ScriptedServer server;
  server.script("/api/login", {{403, R"({"error": "账号已停用"})"}});
  auto a = make(false);
  a->server_entry()->setText(QString::fromStdString(server.address()));
  a->user_entry()->setText("demo");
  a->password_entry()->setText("pw");
  a->login_button()->click();
  EXPECT_EQ(dialogs, std::vector<std::string>{"账号已停用"});
  EXPECT_TRUE(a->login_button()->isEnabled());
  EXPECT_FALSE(a->calibrate_button()->isEnabled());
}

// A 200 login is followed by an event request, answered here with a null event. After it, login is
// disabled, calibration is enabled, and the log shows the display name.
TEST_F(WindowTest, SuccessfulLoginSwapsTheButtonsAndLogsTheName) {
  testing_server::ScriptedServer server;
  server.script("/api/login", {{200, R"({"token": "t", "display_name": "演示飞行员"})"}});
  server.script("/api/me/event", {{200, R"({"event": null})"}});
  auto a = make(false);
  a->server_entry()->setText(QString::fromStdString(server.address()));
  a->login_button()->click();
  EXPECT_TRUE(dialogs.empty());
  EXPECT_FALSE(a->login_button()->isEnabled());
  EXPECT_TRUE(a->calibrate_button()->isEnabled());
  EXPECT_TRUE(a->log_pane()->toPlainText().contains(QString::fromUtf8("已登录：演示飞行员")));
  // Clearing running and waiting up to 10 s stops the client's threads before the App is destroyed
  // at the end of the test.
  a->client().state()->running = false;
  EXPECT_TRUE(a->client().state()->wait_threads_ended(10.0));
}

// Each calibrate call adds the latest published position. Two calls leave both pairs, joined by
// commas, on the clipboard and in the log.
TEST_F(WindowTest, CalibrationInSimulatedModeFillsTheClipboard) {
  auto a = make(true);
  telemetry::Sample s;
  s.set(Field::lat, 31.19).set(Field::lon, 121.33);
  a->client().state()->publish(std::make_shared<const telemetry::Sample>(s));
  a->calibrate();
  a->calibrate();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "31.19,121.33,31.19,121.33");
  EXPECT_TRUE(a->log_pane()->toPlainText().contains(
      QString::fromUtf8("门坐标（已复制，粘贴到后台）：31.19,121.33,31.19,121.33")));
}

// With mock sampling on, the loop polls up to 300 times. Each pass processes events for up to 20
// ms and sleeps 10 ms, until the telemetry label leaves its waiting text.
TEST_F(WindowTest, SimulatedSamplingThreadShowsDataWithinABound) {
  auto a = make(true, true);
  for (int i = 0; i < 300 && a->telemetry_label()->text() == QString::fromUtf8("正在等待 FSX / FSUIPC4 连接…"); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
  EXPECT_EQ(a->telemetry_label()->text(), QString::fromUtf8("模拟数据模式：这些数值不是真实 FSX 飞行数据。"));
  EXPECT_EQ(a->status_label()->text(), QString::fromUtf8("未登录（仅查看，不上传成绩） ｜ 模拟模式"));
  a->client().state()->running = false;
  EXPECT_TRUE(a->client().state()->wait_threads_ended(10.0));
}

}  // namespace
