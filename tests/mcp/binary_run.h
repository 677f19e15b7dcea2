// Runs the real quarvel binary over pipes, in a temporary home.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quarvel::testing {

/// A temporary folder with home/, config/ and data/ beneath it, removed
/// when the object goes away.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  /// $XDG_CONFIG_HOME/quarvel: the program's data folder and default vault.
  [[nodiscard]] std::filesystem::path data_dir() const { return root_ / "config" / "quarvel"; }

 private:
  std::filesystem::path root_;
};

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal
};

struct RunOptions {
  std::vector<std::string> args{"mcp"};
  std::string input;
  /// Close the read end of the output pipe before any input is written.
  bool close_output = false;
  /// "NAME=value" entries of the environment; each replaces the default of
  /// the same name (HOME, XDG_*, PATH, LANG).
  std::vector<std::string> env;
  /// Killed when it has not ended by then.
  std::chrono::seconds bound{60};
};

/// Runs the binary to its end.
RunResult run_binary(const TempHome& home, const RunOptions& options);

}  // namespace quarvel::testing
