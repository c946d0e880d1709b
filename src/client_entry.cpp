// The launcher `quorvel`: fixes the state directory "client-data" beside the
// executable, points the queue and machine files into it, reads the command
// line, and runs either the client in real mode or the self-check
// ("--check REPORT"). Every error that escapes opens the fatal-error dialog
// titled "Quorvel", whose text (also printed to standard error) names the
// error's kind, its message and the steps of the launcher where it arose; the
// process then ends with status 1.
//
// Without a display for the dialog (QT_QPA_PLATFORM=offscreen, or
// QUORVEL_NO_DIALOG=1, or no X11/Wayland display on Linux) the text goes to
// standard error only, so that scripts and tests never wait on a dialog.

#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <source_location>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#if defined(__GNUC__)
#include <cxxabi.h>
#endif

#include "app/app.h"
#include "app/self_check.h"
#include "core/paths.h"

namespace {

const char* const USAGE_TEXT = "Use the real-flight launcher without extra arguments.";

// One step of the launcher; nests the error that escaped it.
class StepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <typename F>
auto step(const char* what, F&& body, std::source_location at = std::source_location::current()) {
  try {
    return body();
  } catch (...) {
    const std::string file = std::filesystem::path(at.file_name()).filename().string();
    std::throw_with_nested(StepError(std::string(what) + " (" + file + ":" + std::to_string(at.line()) + ")"));
  }
}

std::string demangle(const char* name) {
#if defined(__GNUC__)
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  if (status == 0 && out) return out.get();
#endif
  return name;
}

// The error's kind, message and the chain of launcher steps it passed.
std::string diagnostic_text(std::exception_ptr error) {
  std::vector<std::string> where;
  std::string kind = "unknown error";
  std::string message;
  for (;;) {
    try {
      std::rethrow_exception(error);
    } catch (const StepError& e) {
      where.push_back(e.what());
      try {
        std::rethrow_if_nested(e);
      } catch (...) {
        error = std::current_exception();
        continue;
      }
      kind = "StepError";
      message = e.what();
    } catch (const std::exception& e) {
      kind = demangle(typeid(e).name());
      message = e.what();
    } catch (...) {
#if defined(__GNUC__)
      if (const std::type_info* t = abi::__cxa_current_exception_type()) kind = demangle(t->name());
#endif
    }
    break;
  }
  std::string text = "Quorvel stopped because of an error.\n";
  text += "Kind: " + kind + "\n";
  text += "Message: " + message + "\n";
  text += "Where: main";
  for (const auto& w : where) text += "\n  in " + w;
  return text;
}

bool has_env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Is there a screen on which a window could appear?
bool display_available() {
#if defined(_WIN32) || defined(__APPLE__)
  return true;
#else
  return has_env("DISPLAY") || has_env("WAYLAND_DISPLAY");
#endif
}

bool dialog_wanted() {
  if (has_env("QUORVEL_NO_DIALOG")) return false;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && (std::string(platform) == "offscreen" || std::string(platform) == "minimal")) return false;
  return QApplication::instance() != nullptr || display_available();
}

int fatal(std::exception_ptr error, int& argc, char** argv) {
  const std::string text = diagnostic_text(error);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  if (dialog_wanted()) {
    std::unique_ptr<QApplication> own;
    if (QApplication::instance() == nullptr) own = std::make_unique<QApplication>(argc, argv);
    QMessageBox::critical(nullptr, "Quorvel", QString::fromStdString(text));
  }
  return 1;
}

int run(int& argc, char** argv) {
  const std::filesystem::path base = step("finding the executable's directory", [] { return core::executable_dir(); });
  const std::filesystem::path state = base / "client-data";
  step("creating the state directory", [&] {
    std::filesystem::create_directory(state);  // this one level only; an existing directory is fine
    if (!std::filesystem::is_directory(state)) {
      throw std::runtime_error("the state directory " + state.string() + " exists and is no directory");
    }
  });
  core::set_pending_file(state / "pending.json");
  core::set_machine_file(state / "machine-id.txt");

  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--check") {
    // The self-check runs without a person at the screen: with no display
    // its hidden window lives on the offscreen platform.
    if (!display_available() && !has_env("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    step("running the self-check", [&] { app::run_self_check(std::filesystem::path(args[1])); });
    return 0;
  }
  if (!args.empty()) step("reading the command line", []() { throw std::invalid_argument(USAGE_TEXT); });

  QApplication qapp(argc, argv);
  auto root = step("creating the window", [] { return std::make_unique<QWidget>(); });
  auto client = step("starting the client", [&] { return std::make_unique<app::App>(root.get(), false); });
  client->set_server_text(app::server_address_from_env());
  app::schedule_screenshot(root.get());
  root->show();
  const int rc = qapp.exec();
  // Closing the window ends the process at once: the background threads are
  // neither joined nor waited for (the queue file is only ever replaced
  // whole, so no save can be left half-written).
  std::fflush(nullptr);
  std::_Exit(rc);
}

}  // namespace

int main(int argc, char** argv) {
  int rc = 1;
  try {
    rc = run(argc, argv);
  } catch (...) {
    rc = fatal(std::current_exception(), argc, argv);
  }
  // The process ends here without running static destructors: a background
  // thread that is still reading (the self-check's sampling thread, say)
  // must not meet objects that are already destroyed.
  std::fflush(nullptr);
  std::_Exit(rc);
}
