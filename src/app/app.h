#pragma once
// The main window of the client and its application object `App`: builds the
// window's content on a top-level widget given by the entry, runs the UI
// message pump every PUMP_INTERVAL_MS on the UI thread, and wires the two
// buttons to the login and the gate calibration of the client core.
// UI thread only. The background threads never touch a widget: they reach
// the window through the core's UI message queue.

#include <QObject>
#include <QPlainTextEdit>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "app/client.h"
#include "app/view.h"

class QGroupBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace app {

inline constexpr int PUMP_INTERVAL_MS = 100;
inline constexpr int WINDOW_WIDTH_PX = 640;
inline constexpr int WINDOW_HEIGHT_PX = 660;
inline constexpr int WINDOW_MIN_WIDTH_PX = 600;
inline constexpr int WINDOW_MIN_HEIGHT_PX = 600;
inline constexpr int CONTENT_MARGIN_PX = 12;
inline constexpr int ENTRY_WIDTH_CHARS = 36;
inline constexpr int EVENT_WRAP_PX = 420;
inline constexpr int TELEMETRY_WRAP_PX = 570;
inline constexpr int GROUP_MARGIN_PX = 8;
inline constexpr int LOG_LINES = 13;
inline constexpr int LOG_WIDTH_CHARS = 76;

// The log pane: read-only for the user, sized in lines and characters of its
// font, keeping every line.
class LogPane : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit LogPane(QWidget* parent = nullptr);
  QSize sizeHint() const override;
};

class App : public QObject, public View {
  Q_OBJECT
 public:
  // Builds the content of `root` (which the entry created, shown or hidden),
  // loads the pending queue, starts the sampling thread and schedules the
  // pump. Does not block. `options.mock` is the mode.
  App(QWidget* root, Client::Options options);
  App(QWidget* root, bool mock);
  ~App() override;

  // View.
  std::string server_text() const override;
  std::string user_text() const override;
  std::string password_text() const override;
  std::string event_text() const override;
  void set_event_text(const std::string& text) override;
  void set_status_text(const std::string& text) override;
  void set_telemetry_text(const std::string& text) override;
  void write(const std::string& message) override;
  void show_logged_in() override;
  void set_clipboard(const std::string& text) override;
  void show_login_error(const std::string& message) override;

  // Fills the server entry (the launcher does, from the environment).
  void set_server_text(const std::string& text);

  // The pump: empties the UI message queue, then runs again
  // PUMP_INTERVAL_MS later.
  void drain();
  // The buttons' commands.
  void start();
  void calibrate();

  Client& client() { return *client_; }
  QWidget* root() const { return root_; }

  // The login error dialog; tests replace it so that nothing waits on a
  // modal dialog. Default: a modal error box titled "登录失败".
  std::function<void(const std::string&)> login_error_dialog;

  // The widgets, for the tests and the self-check.
  QWidget* content() const { return content_; }
  QGridLayout* grid() const { return grid_; }
  QLineEdit* server_entry() const { return server_; }
  QLineEdit* user_entry() const { return user_; }
  QLineEdit* password_entry() const { return pw_; }
  QPushButton* login_button() const { return btn_; }
  QPushButton* calibrate_button() const { return cal_btn_; }
  QLabel* event_label() const { return event_; }
  QLabel* status_label() const { return status_; }
  QGroupBox* telemetry_group() const { return group_; }
  QLabel* telemetry_label() const { return telemetry_; }
  LogPane* log_pane() const { return log_; }
  QTimer* pump_timer() { return &pump_; }

 private:
  void build(bool mock);

  QWidget* root_;
  QWidget* content_ = nullptr;
  QGridLayout* grid_ = nullptr;
  QLineEdit* server_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* pw_ = nullptr;
  QPushButton* btn_ = nullptr;
  QPushButton* cal_btn_ = nullptr;
  QLabel* event_ = nullptr;
  QLabel* status_ = nullptr;
  QGroupBox* group_ = nullptr;
  QLabel* telemetry_ = nullptr;
  LogPane* log_ = nullptr;
  QTimer pump_;
  bool telemetry_shown_ = false;
  std::unique_ptr<Client> client_;
};

// When the environment variable QUORVEL_SCREENSHOT names a file, saves a
// picture of `root` there QUORVEL_SCREENSHOT_AFTER_S seconds (default 8)
// after the call, and prints where it went. For the demo and the README.
void schedule_screenshot(QWidget* root);

// The launcher's server address: the value of QUORVEL_SERVER_URL when the
// variable exists, even when it is empty; otherwise the default address.
std::string server_address_from_env();

// The window title for the mode.
std::string window_title(bool mock);

}  // namespace app
