// A long headless run of text, variable and replace steps: the runner's own
// cost per step (rendering, dispatch, recording the outputs).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/runner.h"

namespace {

using quarvel::ShortcutStep;

ShortcutStep step(std::string type, std::string value, std::optional<std::string> parameter) {
  ShortcutStep s;
  s.type = std::move(type);
  s.title = "step";
  s.value = std::move(value);
  s.parameter = std::move(parameter);
  return s;
}

// Cycles through set-variable, text with variable and input tokens, and
// replace-text; ids are the positions, as a load gives them.
std::vector<ShortcutStep> make_steps(std::size_t count, bool step_tokens) {
  std::vector<ShortcutStep> steps;
  steps.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string k = std::to_string(i % 10);
    switch (i % 3) {
      case 0:
        steps.push_back(step("set-variable", "name" + k, "value " + k));
        break;
      case 1:
        steps.push_back(step_tokens ? step("text", "hello {step:step-1} from {name" + k + "}", {})
                                    : step("text", "hello {name" + k + "} world", {}));
        break;
      default:
        steps.push_back(step("replace-text", "world", "there"));
        break;
    }
    steps.back().id = "step-" + std::to_string(i + 1);
  }
  return steps;
}

void run(benchmark::State& state, bool step_tokens) {
  const auto steps = make_steps(static_cast<std::size_t>(state.range(0)), step_tokens);
  for (auto _ : state) {
    auto results = quarvel::run_shortcut_headless(steps, {}, "/tmp/vault", {});
    benchmark::DoNotOptimize(results);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["steps_per_second"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_HeadlessRun(benchmark::State& state) { run(state, false); }
// Every text step names a step output: each such render tries every
// recorded output, so this grows with the square of the length.
void BM_HeadlessRunWithStepTokens(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_HeadlessRun)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadlessRunWithStepTokens)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
