/*
 * Builds the check report by starting the client on a hidden root widget, running pending events
 * once, recording version texts, the window title and the probe's members, then clearing the
 * sampling flag and destroying client and widget. run_self_check renders the whole report to text
 * before opening the file, so a failure while building it leaves an existing report file as it
 * was.
 */
#include "app/self_check.h"

#include <QApplication>
#include <QWidget>
#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "app/app.h"
#include "app/fsuipc_probe.h"
#include "core/json_text.h"
#include "core/paths.h"
#include "core/version.h"
#include "telemetry/sample.h"

namespace app {

namespace {

std::string path_text(const std::filesystem::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace

core::Json self_check_report() {
  auto root = std::make_unique<QWidget>();
  root->hide();  // never shown
  auto app = std::make_unique<App>(root.get(), false);
  QCoreApplication::processEvents();

  core::Json report = core::Json::object();
  report["ok"] = true;
  report["version"] = core::VERSION;
  report["source"] = telemetry::FSX_SOURCE_NAME;
  report["curl"] = curl_version_info(CURLVERSION_NOW)->version;
  report["tk"] = qVersion();
  report["gui"] = root->windowTitle().toStdString();
  report["pending_file"] = path_text(core::pending_file());

  const core::Json probe = probe_fsuipc();
  // A probe key equal to an earlier report key overwrites that value in place, keeping its
  // position.
  for (const auto& [key, value] : probe.items()) report[key] = value;

  // The sampling thread ends after its current sample or wait; nobody waits
  // for it, and the messages it posted are never shown.
  app->client().state()->running = false;
  // The client is destroyed before the root widget it was built on.
  app.reset();
  root.reset();
  return report;
}

void run_self_check(const std::filesystem::path& report_path) {
  const std::string text = core::to_indented(self_check_report(), core::platform_eol());
  std::ofstream out(report_path, std::ios::binary | std::ios::trunc);
  if (!out) {
    throw std::runtime_error("cannot write the check report " + path_text(report_path) + ": " + std::strerror(errno));
  }
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write the check report " + path_text(report_path));
}

}  // namespace app
