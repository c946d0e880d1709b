#pragma once
// What the client core needs from its window: the entry texts, the labels,
// the log pane, the two buttons, the clipboard and the login error dialog.
// Implemented by the Qt window; tests may provide their own. UI thread only.

#include <string>

namespace app {

class View {
 public:
  virtual ~View() = default;

  virtual std::string server_text() const = 0;
  virtual std::string user_text() const = 0;
  virtual std::string password_text() const = 0;

  virtual std::string event_text() const = 0;
  virtual void set_event_text(const std::string& text) = 0;
  virtual void set_status_text(const std::string& text) = 0;
  virtual void set_telemetry_text(const std::string& text) = 0;

  // Appends one log line: the local time HH:MM:SS, a space and `message`.
  virtual void write(const std::string& message) = 0;

  // After a successful login: the login button off, the calibrate button on.
  virtual void show_logged_in() = 0;
  // Replaces the clipboard's content with exactly `text`.
  virtual void set_clipboard(const std::string& text) = 0;
  // The modal dialog "登录失败" with `message`.
  virtual void show_login_error(const std::string& message) = 0;
};

}  // namespace app
