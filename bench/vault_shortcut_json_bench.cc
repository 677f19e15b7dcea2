// Reading and writing one shortcut of 50 steps in its JSON forms.
#include <benchmark/benchmark.h>

#include "vault/shortcut.h"

namespace {

// Fifty replace-text steps that differ only in id, each with two params, so the cost grows with
// the step count and not with varied text.
quarvel::Shortcut fifty_steps() {
  quarvel::Shortcut s{"sc-1", "Fifty", "command", "blue", 50, "a shortcut", "Starter Shortcuts", {}};
  for (int i = 0; i < 50; ++i) {
    s.steps.push_back({"step-" + std::to_string(i + 1), "replace-text", "Replace Text",
                       "{input} and some words to carry", "from", {{"replacement", "to"}, {"mode", "all"}}});
  }
  return s;
}

void BM_WriteCompact(benchmark::State& state) {
  const auto s = fifty_steps();
  for (auto _ : state) {
    // A fresh string each iteration, so the timing includes growing its buffer.
    std::string out;
    quarvel::write_shortcut_compact(s, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WriteCompact);

void BM_WritePretty(benchmark::State& state) {
  const auto s = fifty_steps();
  for (auto _ : state) {
    std::string out;
    quarvel::write_shortcut_pretty(s, out, 0);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WritePretty);

void BM_ReadText(benchmark::State& state) {
  std::string text;
  // Parses the pretty form, and SetBytesProcessed turns the timing into throughput over that
  // text's length.
  quarvel::write_shortcut_pretty(fifty_steps(), text, 0);
  for (auto _ : state) {
    auto s = quarvel::read_shortcut_text(text);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadText);

void BM_ReadValue(benchmark::State& state) {
  std::string text;
  quarvel::write_shortcut_compact(fifty_steps(), text);
  // The text is parsed once outside the loop and the result dereferenced directly, so only
  // converting the parsed tree into a Shortcut is timed, without the text parsing that BM_ReadText
  // includes.
  const auto value = *quarvel::json::parse(text);
  for (auto _ : state) {
    auto s = quarvel::read_shortcut_value(value);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ReadValue);

}  // namespace
