// Braces tokens. The input is split at 0x1f bytes: the template, then the
// current output, then entries whose first byte picks the map ('s' step
// outputs, 'v' variables, 'x' secure variables) followed by "key=value".
// Whatever the template and the maps hold, no secure value is ever inserted.
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/step_inputs.h"
#include "fuzz_check.h"

using namespace quarvel;

namespace {

constexpr std::string_view kCanary = "\x7f" "canary-secure-value" "\x7f";

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\x1f', start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each token pass copies the text; long inputs only slow the search.
  if (size > 2048) return 0;
  const std::string_view input = fuzz::as_text(data, size);
  const std::vector<std::string_view> parts = split(input);

  RuntimeState state;
  if (parts.size() > 1 && parts[1] != "\x1e") state.output = std::string(parts[1]);
  for (std::size_t i = 2; i < parts.size(); ++i) {
    std::string_view entry = parts[i];
    if (entry.empty()) continue;
    const char kind = entry[0];
    entry.remove_prefix(1);
    const std::size_t eq = entry.find('=');
    std::string key(entry.substr(0, eq));
    std::string value(eq == std::string_view::npos ? "" : entry.substr(eq + 1));
    if (kind == 's') {
      state.step_outputs.insert_or_assign(std::move(key), std::move(value));
    } else if (kind == 'v') {
      state.variables.insert_or_assign(std::move(key), std::move(value));
    } else {
      state.secure_variables.insert_or_assign(std::move(key), std::string(kCanary));
    }
  }
  const std::string_view tmpl = parts[0];
  const bool canary_in_input = input.find(kCanary) != std::string_view::npos;

  std::string rendered;
  try {
    rendered = render_template(tmpl, state);
  } catch (const std::length_error&) {
    // A text that would outgrow its bound is refused, as the step frame
    // refuses the step; that is the answer, not a fault.
    return 0;
  }
  if (!canary_in_input) FUZZ_CHECK(rendered.find(kCanary) == std::string::npos);
  if (tmpl.find('{') == std::string_view::npos) FUZZ_CHECK(rendered == tmpl);

  const std::string chosen = value_or_input(rendered, state);
  if (!canary_in_input) FUZZ_CHECK(chosen.find(kCanary) == std::string::npos);

  ShortcutStep step;
  step.params = {{"key", std::string(tmpl)}};
  if (auto param = step_param(step, state, "key")) {
    FUZZ_CHECK(*param == rendered);
  }
  FUZZ_CHECK(!step_param(step, state, "absent").has_value());
  return 0;
}
