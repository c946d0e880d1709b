// fsuipc-standin: plays the FSUIPC side of the simulator for development and
// tests. See --help.

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>

#include "core/json_text.h"
#include "encode.h"
#include "flight.h"
#include "player.h"
#include "telemetry/fsuipc.h"
#include "telemetry/offsets.h"
#include "telemetry/platform/platform.h"

namespace {

// How long one turn of the window serves before the stop conditions are
// looked at again.
constexpr int SERVE_SLICE_MS = 20;

// Written only by the signal handler and read once per serve slice by the loop in main;
// std::sig_atomic_t lets the handler write it.
volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

const char* const DESCRIPTION =
    "Plays the FSUIPC side of the simulator: a window of class UIPCMAIN (or --class) that handles the\n"
    "registered message \"FsasmLib:IPC\" and answers every read entry of a request block from a\n"
    "65,536-byte offset memory. The memory holds the flight's sample of the moment, encoded as FSUIPC\n"
    "delivers it; the flight is played in real time from its first sample, once or in a loop.\n"
    "\n"
    "FLIGHT is a JSON Lines file of timestamped samples, lines {\"t\": SECONDS, \"sample\": {...}} as in\n"
    "the replay input; other lines are passed over.\n"
    "\n"
    "On Windows the window is a real hidden top-level window. Elsewhere it is the stand-in transport:\n"
    "a Unix-domain socket <dir>/<class>.sock, where <dir> is $QUORVEL_FSUIPC_DIR or\n"
    "/tmp/quorvel-fsuipc-<uid>; the client must see the same directory.\n"
    "\n"
    "Prints \"fsuipc-standin: window <class> ready\" once the window exists, and\n"
    "\"fsuipc-standin: stopped: <reason>\" when it leaves. Exit status 0 after a normal stop, 1 on an\n"
    "error (unreadable flight, window not created), 2 for a wrong command line.";

// Whether the JSON line in `path` is the decoding of one of the flight's
// samples as the stand-in encodes it.
int match_decoded(const standin::Flight& flight, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // An unreadable file and an empty one both end in status 1, the same as a mismatch.
  if (!in || !std::getline(in, line)) {
    std::cerr << "fsuipc-standin: nothing to match in " << path << "\n";
    return 1;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  for (const auto& p : flight.points()) {
    // The expected line goes through the same encode-then-decode round trip as served data, so
    // rounding and clamping are included. The comparison is on exact text, so any difference in
    // number formatting also counts as a mismatch.
    std::string expected = core::to_line(telemetry::decode(standin::encode_answers(p.sample)).to_json());
    if (expected == line) {
      std::cout << "fsuipc-standin: matches the sample at t=" << p.t << "\n";
      return 0;
    }
  }
  // On a mismatch the first sample's decoding is printed under the given line for comparison.
  std::cerr << "fsuipc-standin: no sample of the flight decodes to\n  " << line << "\nfirst sample decodes to\n  "
            << core::to_line(telemetry::decode(standin::encode_answers(flight.points().front().sample)).to_json())
            << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{DESCRIPTION, "fsuipc-standin"};
  // The same command line everywhere: a path such as /tmp/flight.jsonl is no
  // Windows-style option.
  app.allow_windows_style_options(false);
  std::string flight_path;
  std::string class_name = telemetry::FSUIPC_WINDOW_CLASS;
  std::string match_path;
  standin::PlayerOptions options;
  // -1 means unset. Only non-negative values become the optional limits below, and
  // CLI::NonNegativeNumber refuses a negative value on the command line.
  double exit_after = -1;
  double max_seconds = -1;
  app.add_option("FLIGHT", flight_path, "the flight to play (JSON Lines)")->required();
  app.add_flag("--loop", options.loop, "play the flight again and again; the last sample is held as long as the one before it "
               "(default: play it once, then stop)");
  app.add_flag("--hold", options.hold, "after the end of the flight keep answering with its last sample");
  app.add_option("--loading", options.loading_s, "answer zero-filled data for SECONDS first, as a loading simulator")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--no-answer", options.no_answer, "never answer the message: the client runs into its time-out");
  app.add_option("--result", options.result, "the message result to give (default 1; anything else is a failure)");
  app.add_option("--exit-after", exit_after, "leave in mid-flight SECONDS after the start")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--max-seconds", max_seconds, "leave SECONDS after the start whatever happens")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--class", class_name, "the window class (default UIPCMAIN; FS98MAIN is the old one)");
  app.add_option("--match", match_path,
                 "do not serve: exit 0 when the one-line JSON sample in FILE is the decoding of one of the "
                 "flight's samples as encoded here, 1 otherwise");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the parse error. Its 0 for --help stays 0, and every parse
    // failure becomes status 2, as the description promises.
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (exit_after >= 0) options.exit_after_s = exit_after;
  if (max_seconds >= 0) options.max_s = max_seconds;

  try {
    standin::Flight flight = standin::Flight::load(flight_path);
    // With --match the flight is only read and compared. No window is created and no signal
    // handler is installed.
    if (!match_path.empty()) return match_decoded(flight, match_path);

    standin::Player player(std::move(flight), options);
    // The ready line is printed only after open_window_host returns, so seeing it means the window
    // exists. A failure here throws and ends with status 1.
    auto host = telemetry::platform::open_window_host(class_name, telemetry::FSUIPC_MESSAGE_NAME);
    // The handlers are installed only after the window exists, so a signal during flight loading
    // or window creation ends the process in the default way.
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    std::cout << "fsuipc-standin: window " << class_name << " ready" << std::endl;
    // Every message the host receives is answered by the player; nullopt from the player leaves
    // the message unanswered.
    const telemetry::platform::WindowHost::Handler handler = [&](std::span<std::uint8_t> shared) {
      return player.answer(shared);
    };
    std::string reason;
    // The stop conditions are checked before each slice, so a stop takes effect within about
    // SERVE_SLICE_MS plus the time to handle one message. A --max-seconds of 0 stops before
    // anything is served.
    while (reason.empty()) {
      if (stop_requested) reason = "stop requested";
      else reason = player.stop_reason();
      if (reason.empty()) host->serve(SERVE_SLICE_MS, handler);
    }
    // Destroys the window before the stopped line is printed.
    host.reset();
    std::cout << "fsuipc-standin: stopped: " << reason << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "fsuipc-standin: " << e.what() << std::endl;
    return 1;
  }
}
