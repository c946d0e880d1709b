// quorvel-replay [--mock] [--logged-out] FILE
// Runs the race supervision and its detectors over a recorded flight (FILE,
// or - for standard input) and prints the messages, results and errors they
// produce as JSON Lines.

#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>

#include "replay.h"

int main(int argc, char** argv) {
  CLI::App cli{"Replays a recorded flight through the race supervision on a virtual clock."};
  replay::Options options;
  std::string file;
  cli.add_flag("--mock", options.mock, "simulated mode: samples need not be ready simulator data");
  cli.add_flag("--logged-out", options.logged_out, "not logged in: the detectors stay idle");
  cli.add_option("FILE", file, "JSON Lines input, or - for standard input")->required();
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = cli.exit(e);
    return code == 0 ? 0 : 2;
  }
  std::ios::sync_with_stdio(false);
  if (file == "-") return replay::run(std::cin, std::cout, std::cerr, options);
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::cerr << "cannot open " << file << '\n';
    return 2;
  }
  return replay::run(in, std::cout, std::cerr, options);
}
