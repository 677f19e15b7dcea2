// Runs a fuzz target without libFuzzer.
//
//   <name>_replay DIR|FILE...            every file once (the ctest replay)
//   <name>_replay --mutate=SECONDS DIR   random mutations of the corpus for a
//                                        while, for machines without libFuzzer
//
// The mutation mode keeps no coverage map: it flips, inserts, deletes,
// duplicates and splices bytes of corpus files and feeds the results to the
// target. The input that kills the run is written to ./crash-input first.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"

// The sanitizers call this before they end the process.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

// The input being run, for the handlers below (only plain calls inside).
const char* g_current = nullptr;
// Meaningful only while g_current is non-null; the pair is written before each run and read by
// save_current_input.
std::size_t g_current_size = 0;

// Writes the input being run to ./crash-input at most once per process. The static flag stops a
// second write when both the sanitizer death callback and the signal handler fire for one crash.
// It uses plain open/write/close and loops over partial writes, stopping on an error or a
// zero-byte write.
void save_current_input() {
  static bool saved = false;
  if (saved || g_current == nullptr) return;
  saved = true;
  // Mode 0644; O_TRUNC replaces any crash-input already in the working directory.
  int fd = ::open("crash-input", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < g_current_size) {
    ssize_t n = ::write(fd, g_current + done, g_current_size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // sizeof note counts the terminating NUL, hence the minus one in the write below.
  const char note[] = "input written to crash-input\n";
  (void)!::write(2, note, sizeof note - 1);
}

// Saves the input, then restores the default action and raises the same signal again, so the
// process still ends by that signal rather than returning into the faulting code.
void on_fatal_signal(int signal_number) {
  save_current_input();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A directory argument adds every regular file beneath it, recursively; a plain file adds itself;
// anything else ends the process with status 2. The list is sorted so a replay always runs in the
// same order, and overlapping arguments keep their duplicates.
std::vector<fs::path> collect(const std::vector<std::string>& args) {
  std::vector<fs::path> files;
  for (const std::string& arg : args) {
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      // A directory that cannot be opened sets ec and gives no entries instead of throwing.
      for (const auto& entry : fs::recursive_directory_iterator(arg, ec)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else if (fs::is_regular_file(arg, ec)) {
      files.emplace_back(arg);
    } else {
      std::fprintf(stderr, "no such corpus: %s\n", arg.c_str());
      std::exit(2);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The target's return value is ignored; only a crash or abort counts as a failure.
void run_one(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

// Tokens that the inputs of this program give meaning to; inserting them
// whole reaches deeper than random bytes do.
constexpr std::string_view kTokens[] = {
    "{", "}", "[", "]", ":", ",", "\"", "\\u", "\\ud800", "null", "true", "-0", "1e309",
    "{input}", "{step:", "- ", ": ", "\n  ", "&a ", "*a", "!!str ", "'", "|", "(", ")", "*", "/",
    "\"id\":", "\"steps\":", "\"params\":", "\"method\":", "\xc3\xa9", "\xff", std::string_view("\0", 1)};

// Applies one to four random edits to its own copy of input and caps the result at 4096 bytes.
// pick(n) gives a value in [0, n), and 0 for n == 0, so an empty range never divides by zero.
std::string mutate(std::string input, const std::vector<std::string>& corpus, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  const int rounds = 1 + static_cast<int>(pick(4));
  for (int r = 0; r < rounds; ++r) {
    // Case 0 flips one bit, 1 inserts a random byte (the end included), 2 deletes bytes, 3 inserts
    // a token, 4 copies a slice elsewhere, 5 splices with another corpus entry, and 6 overwrites
    // one byte.
    switch (pick(7)) {
      case 0:
        if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1:
        input.insert(pick(input.size() + 1), 1, static_cast<char>(rng()));
        break;
      case 2:
        if (!input.empty()) {
          std::size_t at = pick(input.size());
          // The length is 1 plus at most the bytes left after at, capped at 8. With size 5 and at
          // 3, pick(2) gives 0 or 1, so one or two bytes go and the erase never runs past the end.
          input.erase(at, 1 + pick(std::min<std::size_t>(8, input.size() - at)));
        }
        break;
      case 3: {
        std::string_view token = kTokens[pick(std::size(kTokens))];
        input.insert(pick(input.size() + 1), token);
        break;
      }
      case 4:
        if (!input.empty()) {
          std::size_t at = pick(input.size());
          std::size_t len = 1 + pick(std::min<std::size_t>(64, input.size() - at));
          // The substr is built before the insert runs, so the copied slice comes from the
          // unedited string.
          input.insert(pick(input.size() + 1), input.substr(at, len));
        }
        break;
      case 5:
        if (!corpus.empty()) {
          const std::string& other = corpus[pick(corpus.size())];
          std::size_t at = pick(other.size() + 1);
          // Keeps a random prefix of input and appends a random suffix of another entry. With
          // "abcd" cut at 2 and "wxyz" from 1, the result is "abxyz".
          input = input.substr(0, pick(input.size() + 1)) + other.substr(at);
        }
        break;
      default:
        if (!input.empty()) input[pick(input.size())] = static_cast<char>(rng());
        break;
    }
  }
  if (input.size() > 4096) input.resize(4096);
  return input;
}

// Loads the corpus and falls back to one empty input. It installs both crash hooks, then runs
// batches of 256 mutations until the deadline. The clock is read only between batches, so a run
// can go past SECONDS by up to one batch.
int mutate_for(double seconds, const std::vector<fs::path>& files) {
  std::vector<std::string> corpus;
  for (const auto& f : files) corpus.push_back(read_bytes(f));
  if (corpus.empty()) corpus.emplace_back();
  // The weak declaration makes the function null when no sanitizer runtime is linked.
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(save_current_input);
  for (int signal_number : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(signal_number, on_fatal_signal);
  // A fresh seed on every run; a crash is reproduced from crash-input, not from the seed.
  std::mt19937_64 rng(std::random_device{}());
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (int i = 0; i < 256; ++i, ++runs) {
      std::string input = mutate(corpus[rng() % corpus.size()], corpus, rng);
      // The handlers see the input only while the target runs; resetting to null afterwards means
      // a fault outside the target writes nothing.
      g_current = input.data();
      g_current_size = input.size();
      run_one(input);
      g_current = nullptr;
      // Some inputs grow the corpus so that mutations stack up.
      if (rng() % 64 == 0 && corpus.size() < 4096) corpus.push_back(std::move(input));
    }
  }
  std::printf("mutation runs: %llu in %.0f s, no crash\n", static_cast<unsigned long long>(runs), seconds);
  return 0;
}

}  // namespace

// --mutate= may appear anywhere, and the last one wins. std::stod throws on text that is not a
// number.
int main(int argc, char** argv) {
  double mutate_seconds = -1;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--mutate=")) {
      mutate_seconds = std::stod(std::string(arg.substr(9)));
    } else {
      args.emplace_back(arg);
    }
  }
  if (args.empty()) {
    std::fprintf(stderr, "usage: %s [--mutate=SECONDS] DIR|FILE...\n", argv[0]);
    return 2;
  }
  const std::vector<fs::path> files = collect(args);
  // Mutation mode runs even when the directories held no file, because mutate_for starts from an
  // empty input; replay mode needs at least one file.
  if (mutate_seconds >= 0) return mutate_for(mutate_seconds, files);
  if (files.empty()) {
    std::fprintf(stderr, "the corpus holds no file\n");
    return 2;
  }
  for (const auto& file : files) run_one(read_bytes(file));
  std::printf("replayed %zu inputs, no crash\n", files.size());
  return 0;
}
