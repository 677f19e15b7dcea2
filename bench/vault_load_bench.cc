// Loading and saving a vault of 1,000 and 10,000 shortcuts (6 steps, about
// 1 KB a file), against merely reading the same files' bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "vault/qv_file.h"
#include "vault/vault_files.h"

namespace {

using quarvel::Shortcut;
using quarvel::ShortcutStep;

// A written vault's directory plus the .qv paths found in it afterwards. BM_ReadBytes reads
// exactly these files, and BM_Load compares its count against them.
struct BenchVault {
  std::filesystem::path root;
  std::vector<std::filesystem::path> files;
};

// Six steps, one per type listed. Odd-indexed steps get the parameter ", ", and the second step
// also gets url and method params. Each value refers to the previous step, so step-3's text names
// {{step-2}}.
Shortcut sample(int n) {
  Shortcut s;
  s.id = "bench-" + std::to_string(n);
  s.name = "Benchmark shortcut number " + std::to_string(n);
  s.icon = "command";
  s.color = "blue";
  s.description = "Fetches the daily report, trims it and mails a summary to the team.";
  s.category = "Folder " + std::to_string(n % 10);
  const char* types[] = {"text",         "web-request", "replace-text",
                         "set-variable", "send-email",  "show-result"};
  for (int i = 0; i < 6; ++i) {
    ShortcutStep step;
    step.id = "step-" + std::to_string(i + 1);
    step.type = types[i];
    step.title = std::string("Step title ") + std::to_string(i + 1);
    step.value =
        "Report for {{date}}: {{step-" + std::to_string(i) + "}} with a little more text here";
    if (i % 2 == 1) step.parameter = ", ";
    if (i == 1) step.params = {{"url", "https://example.invalid/api/report"}, {"method", "GET"}};
    s.steps.push_back(step);
  }
  s.actions_count = 6;
  return s;
}

// The function-static map keeps one vault per count, so each size is written once per process and
// reused by every benchmark and repetition. References stay valid because std::map does not move
// its elements when others are inserted.
BenchVault& vault_of(int count) {
  static std::map<int, BenchVault> vaults;
  auto found = vaults.find(count);
  if (found != vaults.end()) return found->second;
  std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-bench-XXXXXX").string();
  BenchVault v{::mkdtemp(pattern.data()), {}};
  std::vector<Shortcut> list;
  for (int i = 0; i < count; ++i) list.push_back(sample(i));
  if (auto ok = quarvel::write_vault_shortcuts(v.root, list); !ok) {
    std::fprintf(stderr, "setup failed: %s\n", ok.error().c_str());
    std::abort();
  }
  // The file list is built by walking the folders that the writer created.
  for (const auto& folder : quarvel::list_vault_folders(v.root)) {
    for (auto& p : quarvel::list_qv_files(v.root / folder)) v.files.push_back(std::move(p));
  }
  return vaults.emplace(count, std::move(v)).first->second;
}

void BM_ReadBytes(benchmark::State& state) {
  BenchVault& v = vault_of(static_cast<int>(state.range(0)));
  // A 64 KiB buffer is reused across files, and the byte total is kept so the reads cannot be
  // dropped.
  std::string buffer(1 << 16, '\0');
  std::size_t total = 0;
  for (auto _ : state) {
    for (const auto& path : v.files) {
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ssize_t n;
      while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
        total += static_cast<std::size_t>(n);
      ::close(fd);
    }
  }
  benchmark::DoNotOptimize(total);
}

void BM_Load(benchmark::State& state) {
  BenchVault& v = vault_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto list = quarvel::load_vault_shortcuts_at(v.root);
    // A full load gives one shortcut per file; a different count marks the run as errored.
    if (list.size() != v.files.size()) state.SkipWithError("short load");
    benchmark::DoNotOptimize(list);
  }
}

// Each round reloads and changes one step without timing, then times writing the whole list back.
// The writes go into the cached vault, so any benchmark run later on the same size reads the
// changed shortcut.
void BM_SaveOneChanged(benchmark::State& state) {
  BenchVault& v = vault_of(static_cast<int>(state.range(0)));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto list = quarvel::load_vault_shortcuts_at(v.root);
    // The middle shortcut, index 500 of 1000, gets a new text each round ("changed 1", "changed
    // 2", ...), so every save differs from what is on disk.
    list[list.size() / 2].steps[0].value = "changed " + std::to_string(++round);
    state.ResumeTiming();
    if (!quarvel::write_vault_shortcuts(v.root, list)) state.SkipWithError("save failed");
  }
}

BENCHMARK(BM_ReadBytes)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOneChanged)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Prints the ratio of a load to a mere read once the runs are done.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Saves each run's adjusted real time, in its own unit (milliseconds here), under names like
  // "BM_Load/1000", then hands the runs to normal console output.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // Prints after the table, only for sizes where both the read and the load ran; the save figures
  // are added when present. A 2 ms read with a 30 ms load prints load/read 15.00.
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* n : {"1000", "10000"}) {
      std::string arg = n;
      auto read = times_.find("BM_ReadBytes/" + arg);
      auto load = times_.find("BM_Load/" + arg);
      auto save = times_.find("BM_SaveOneChanged/" + arg);
      if (read == times_.end() || load == times_.end()) continue;
      std::printf("vault of %s: read bytes %.2f ms, load %.2f ms, load/read %.2f", n, read->second,
                  load->second, load->second / read->second);
      if (save != times_.end()) {
        std::printf(", save of one change %.2f ms, save/load %.2f", save->second,
                    save->second / load->second);
      }
      std::printf("\n");
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// Uses its own main so the ratio reporter can be installed; afterwards it deletes the temporary
// directories of the 1000 and 10000 vaults.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (int count : {1000, 10000}) {
    std::error_code ec;
    std::filesystem::remove_all(vault_of(count).root, ec);
  }
  return 0;
}
