// Golden transcripts: each folder under tests/mcp/golden/ holds the bytes
// sent to `quarvel mcp` and the exact bytes it must answer.
//
//   input     bytes written to standard input, then it is closed
//   expected  the exact standard output; "{{nanos}}" stands for a run of digits
//   args      optional: one argument per line (default: mcp)
//   vault/    optional: copied into the data folder, which is the vault
//   status    optional: the exit status (default 0)
//   stderr    optional: the exact standard error
//   files     optional: one path per line under the data folder that must
//             exist afterwards, or, after a leading "!", must not
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "binary_run.h"

namespace quarvel::testing {
namespace {

namespace fs = std::filesystem;

fs::path golden_root() {
  return fs::path(QUARVEL_SOURCE_DIR) / "tests" / "mcp" / "golden";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(golden_root(), ec)) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Literal pieces of `expected` must match in order; "{{nanos}}" matches one
// or more decimal digits.
bool matches(const std::string& expected, const std::string& actual) {
  constexpr std::string_view kNanos = "{{nanos}}";
  std::size_t e = 0;
  std::size_t a = 0;
  while (true) {
    const std::size_t hole = expected.find(kNanos, e);
    const std::string_view piece = std::string_view(expected).substr(
        e, hole == std::string::npos ? std::string::npos : hole - e);
    if (std::string_view(actual).substr(a, piece.size()) != piece) return false;
    a += piece.size();
    if (hole == std::string::npos) return a == actual.size();
    const std::size_t digits_start = a;
    while (a < actual.size() && actual[a] >= '0' && actual[a] <= '9') ++a;
    if (a == digits_start) return false;
    e = hole + kNanos.size();
  }
}

class GoldenTranscript : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenTranscript, AnswersExactly) {
  const fs::path dir = golden_root() / GetParam();
  TempHome home;
  if (fs::exists(dir / "vault")) {
    fs::create_directories(home.data_dir());
    fs::copy(dir / "vault", home.data_dir(), fs::copy_options::recursive);
  }
  RunOptions options;
  options.input = read_file(dir / "input");
  if (fs::exists(dir / "args")) options.args = lines_of(read_file(dir / "args"));
  const RunResult run = run_binary(home, options);

  const std::string expected = read_file(dir / "expected");
  EXPECT_TRUE(matches(expected, run.out)) << "expected:\n"
                                          << expected << "\nactual:\n"
                                          << run.out << "\nstderr:\n"
                                          << run.err;
  const int status = fs::exists(dir / "status") ? std::stoi(read_file(dir / "status")) : 0;
  EXPECT_EQ(run.status, status) << run.err;
  if (fs::exists(dir / "stderr")) EXPECT_EQ(run.err, read_file(dir / "stderr"));
  if (fs::exists(dir / "files")) {
    for (const std::string& line : lines_of(read_file(dir / "files"))) {
      if (line.empty()) continue;
      const bool absent = line.front() == '!';
      const fs::path path = home.data_dir() / (absent ? line.substr(1) : line);
      EXPECT_EQ(fs::exists(path), !absent) << path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transcripts, GoldenTranscript, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                               '_');
                           return name;
                         });

}  // namespace
}  // namespace quarvel::testing
