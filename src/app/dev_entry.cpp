// The development entry: the same client core as the launcher, with the
// option to run on the simulated source. No state directory, no environment,
// no fatal-error dialog: the queue and machine files lie beside the program.

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "app/app.h"

int main(int argc, char** argv) {
  CLI::App cli{"Quorvel development entry"};
  bool mock = false;
  cli.add_flag("--mock", mock, "使用模拟数据源，无需安装 MSFS");
  CLI11_PARSE(cli, argc, argv);

  QApplication qapp(argc, argv);
  QWidget root;
  app::App app(&root, mock);
  app::schedule_screenshot(&root);
  root.show();
  const int rc = qapp.exec();
  // Closing the window ends the process at once: the background threads are
  // neither joined nor waited for.
  std::fflush(nullptr);
  std::_Exit(rc);
}
