// The cost of the engine's reach outside: starting a shell step, carrying
// its output home, and preparing a link or a URL.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/http_client.h"
#include "engine/percent_encode.h"
#include "engine/process.h"

namespace {

using namespace quarvel;

ProcessSpec shell(std::string command) {
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", std::move(command)};
  spec.out = ChildStream::pipe;
  spec.err = ChildStream::pipe;
  return spec;
}

// Start-up and end of one short command: what every shell step pays.
void BM_ShellTrue(benchmark::State& state) {
  auto spec = shell("true");
  for (auto _ : state) {
    auto outcome = system_process_runner().run(spec);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_ShellTrue)->Unit(benchmark::kMillisecond);

// Draining a large output through the pipe.
void BM_ShellOutput(benchmark::State& state) {
  auto bytes = static_cast<std::size_t>(state.range(0));
  auto spec = shell("head -c " + std::to_string(bytes) + " /dev/zero");
  for (auto _ : state) {
    auto outcome = system_process_runner().run(spec);
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ShellOutput)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

void BM_PercentEncode(benchmark::State& state) {
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "Line with blanks & caf\xc3\xa9 symbols?\n";
  for (auto _ : state) benchmark::DoNotOptimize(percent_encode(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_PercentEncode);

void BM_CleanRequestUrl(benchmark::State& state) {
  const std::string url = "  https://example.com/search path/with blanks?q=caf\xc3\xa9&x=1#frag  ";
  for (auto _ : state) benchmark::DoNotOptimize(clean_request_url(url));
}
BENCHMARK(BM_CleanRequestUrl);

}  // namespace
