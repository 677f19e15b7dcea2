// Small builders shared by the engine core's tests.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/runner.h"
#include "engine/runtime.h"
#include "vault/shortcut.h"

namespace quarvel::testing {

// Builds a step with a fixed title; id defaults to "s1" and parameter to none.
inline ShortcutStep make_step(std::string type, std::string value,
                              std::optional<std::string> parameter = std::nullopt,
                              std::string id = "s1") {
  ShortcutStep step;
  step.id = std::move(id);
  step.type = std::move(type);
  step.title = "title";
  step.value = std::move(value);
  step.parameter = std::move(parameter);
  return step;
}

inline Shortcut make_shortcut(std::string id, std::string name, std::vector<ShortcutStep> steps) {
  Shortcut shortcut;
  shortcut.id = std::move(id);
  shortcut.name = std::move(name);
  shortcut.icon = "command";
  shortcut.color = "blue";
  // The count is taken before steps is moved out, so it reflects the list that was passed in.
  shortcut.actions_count = static_cast<std::uint32_t>(steps.size());
  shortcut.category = "Starter Shortcuts";
  shortcut.steps = std::move(steps);
  return shortcut;
}

/// Records sleeps instead of sleeping; the clock stands where it is set.
struct FakeClock {
  std::vector<double> slept;
  std::chrono::system_clock::time_point now{};
  // Both lambdas capture this, so the FakeClock must outlive the returned services and stay at the
  // same address. The first callable records each sleep in seconds; the second returns now.
  EngineServices services() {
    return EngineServices{
        [this](std::chrono::duration<double> d) { slept.push_back(d.count()); },
        [this] { return now; }};
  }
};

}  // namespace quarvel::testing
