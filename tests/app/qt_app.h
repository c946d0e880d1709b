#pragma once
// The one QApplication of the widget tests, on Qt's offscreen platform,
// made on first use and kept until the process ends.

#include <QApplication>
#include <cstdlib>

namespace app_test {

inline QApplication& qt_app() {
  static int argc = 1;
  static char name[] = "app_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

}  // namespace app_test
