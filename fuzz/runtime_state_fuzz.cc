// The RuntimeState JSON reader (the state that a single-step run gets from
// the page). A state that reads is written and read back unchanged, and no
// text ever fills the secure variables.
#include <string>

#include "engine/runtime.h"
#include "fuzz_check.h"

using namespace quarvel;

namespace {

bool same_state(const RuntimeState& a, const RuntimeState& b) {
  return a.variables == b.variables && a.step_outputs == b.step_outputs && a.output == b.output &&
         a.stopped == b.stopped;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  auto state = read_runtime_state_text(text);
  if (state) {
    FUZZ_CHECK(state->secure_variables.empty());
    std::string out;
    write_runtime_state(*state, out);
    auto again = read_runtime_state_text(out);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(same_state(*again, *state));
  }

  auto value = json::parse(text);
  if (value) {
    auto from_value = read_runtime_state_value(*value);
    if (from_value) FUZZ_CHECK(from_value->secure_variables.empty());
    if (state) {
      FUZZ_CHECK(from_value.has_value());
      FUZZ_CHECK(same_state(*from_value, *state));
    }
  }
  return 0;
}
