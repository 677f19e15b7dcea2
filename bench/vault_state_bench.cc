// Costs of the state-side vault services: catalogue lookups, the watcher's
// path rule and channel, and reading and saving the secure variables.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "vault/action_catalog.h"
#include "vault/secrets.h"
#include "vault/watcher.h"

namespace quarvel {
namespace {

// Together with the miss below, this compares a lookup of a known type with one of an unknown
// type.
void BM_ActionTitleLastRow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(action_title("summarize-text"));
}
BENCHMARK(BM_ActionTitleLastRow);

void BM_ActionTitleMiss(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(action_title("no-such-action"));
}
BENCHMARK(BM_ActionTitleMiss);

void BM_VaultPathCounts(benchmark::State& state) {
  // Literal paths that the benchmark never creates: a shortcut file, a hidden name ending in
  // .qv-tmp, and a bare folder, each passed through the path rule.
  const std::filesystem::path paths[] = {"/home/u/vault/Work/daily-report.qv",
                                         "/home/u/vault/Work/.daily-report.qv.qv-tmp",
                                         "/home/u/vault/Work"};
  for (auto _ : state) {
    for (const auto& p : paths) benchmark::DoNotOptimize(vault_path_counts(p));
  }
}
BENCHMARK(BM_VaultPathCounts);

// Accepts every event and reports success, so emitting costs nothing in the measure.
class NullSink final : public EventSink {
 public:
  std::expected<void, std::string> emit(std::string_view, const json::Value&) override {
    return {};
  }
};

// One save's burst: a change per shortcut file through the real channel and
// the debounce loop, until the channel closes.
void BM_DebounceBurst(benchmark::State& state) {
  const auto files = static_cast<int>(state.range(0));
  NullSink sink;
  for (auto _ : state) {
    // Each iteration needs a new channel, because closing it is what ends the watcher loop.
    auto [sender, receiver] = make_watch_channel();
    for (int i = 0; i < files; ++i) {
      sender.send(WatchChange{{"/v/Folder/shortcut-" + std::to_string(i) + ".qv"}, false});
    }
    // The channel is closed before the watcher runs, so run_vault_watcher finds every change
    // already queued and then the closed channel.
    sender.close();
    run_vault_watcher(receiver, sink, steady_clock());
  }
  state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_DebounceBurst)->Arg(100)->Arg(1000);

// Twenty variables, API_KEY_0 to API_KEY_19, each "sk-" followed by 48 copies of one letter
// (number 2 gets 'c'). They are stored once in the constructor, and the result of that store is
// discarded.
struct SecretsFixture {
  SecretsFixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarvel-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) root = tmpl;
    for (int i = 0; i < 20; ++i) {
      sent.push_back({"API_KEY_" + std::to_string(i), "sk-" + std::string(48, 'a' + i % 26)});
    }
    (void)store_secure_variables(data(), sent, key());
  }
  ~SecretsFixture() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path data() const { return root / "config"; }
  // The data folder and the key file are in separate subtrees of one temporary root, and the
  // destructor removes both.
  std::filesystem::path key() const { return root / "share" / "secret.key"; }
  std::filesystem::path root;
  std::vector<SecureVariableInput> sent;
};

void BM_LoadSecureVariables20(benchmark::State& state) {
  SecretsFixture fixture;
  for (auto _ : state) {
    benchmark::DoNotOptimize(load_secure_variables(fixture.data(), fixture.key()));
  }
}
BENCHMARK(BM_LoadSecureVariables20);

// Includes flushing the file to disk.
void BM_StoreSecureVariables20(benchmark::State& state) {
  // Each iteration writes the same twenty variables again over the file from the previous round.
  SecretsFixture fixture;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store_secure_variables(fixture.data(), fixture.sent, fixture.key()));
  }
}
BENCHMARK(BM_StoreSecureVariables20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quarvel
