#pragma once
// A window without a toolkit for the client core's tests: keeps the texts it
// is given and records log lines (without the time of day), clipboard texts
// and login dialogs. UI thread (the test's thread) only.

#include <string>
#include <vector>

#include "app/view.h"

namespace app_test {

class FakeView : public app::View {
 public:
  std::string server = "http://127.0.0.1:8081";
  std::string user;
  std::string password;
  std::string event;
  std::string status;
  std::string telemetry;
  std::vector<std::string> log;
  std::vector<std::string> clipboard;
  std::vector<std::string> login_errors;
  bool logged_in = false;

  std::string server_text() const override { return server; }
  std::string user_text() const override { return user; }
  std::string password_text() const override { return password; }
  std::string event_text() const override { return event; }
  void set_event_text(const std::string& t) override { event = t; }
  void set_status_text(const std::string& t) override { status = t; }
  void set_telemetry_text(const std::string& t) override { telemetry = t; }
  void write(const std::string& m) override { log.push_back(m); }
  void show_logged_in() override { logged_in = true; }
  void set_clipboard(const std::string& t) override { clipboard.push_back(t); }
  void show_login_error(const std::string& m) override { login_errors.push_back(m); }
};

}  // namespace app_test
