#include "engine/step_inputs.h"

#include <stdexcept>

#include <fmt/format.h>

#include "base/unicode.h"

namespace quarvel {
namespace {

constexpr std::string_view kInputToken = "{input}";
constexpr std::string_view kStepPrefix = "{step:";

// A rendered text may not grow past the bound, whichever way it is filled.
void check_rendered_size(std::size_t size) {
  if (size > kMaxRenderedText) {
    throw std::length_error(
        fmt::format("braces tokens make the text larger than {} MiB", kMaxRenderedText >> 20));
  }
}

// Replaces every non-overlapping `prefix + key + "}"`, left to right, with
// `value`; the inserted text is not searched again. Returns false when the
// token does not occur, leaving `text` as it was.
bool replace_token(std::string& text, std::string_view prefix, std::string_view key,
                   std::string_view value) {
  const std::size_t token_size = prefix.size() + key.size() + 1;
  auto matches = [&](std::size_t at) {
    return text.size() - at >= token_size &&
           text.compare(at + prefix.size(), key.size(), key) == 0 &&
           text[at + prefix.size() + key.size()] == '}';
  };
  std::size_t at = text.find(prefix);
  while (at != std::string::npos && !matches(at)) at = text.find(prefix, at + 1);
  if (at == std::string::npos) return false;

  std::string out;
  out.reserve(text.size() + value.size());
  std::size_t copied = 0;
  while (at != std::string::npos) {
    if (matches(at)) {
      check_rendered_size(out.size() + (at - copied) + value.size());
      out.append(text, copied, at - copied);
      out += value;
      copied = at + token_size;
      at = text.find(prefix, copied);
    } else {
      at = text.find(prefix, at + 1);
    }
  }
  check_rendered_size(out.size() + (text.size() - copied));
  out.append(text, copied);
  text = std::move(out);
  return true;
}

// The common case of one step token in the text, filled by lookups instead
// of one pass per recorded output. It gives what the passes give only when
// no other pass can see its work: exactly one "{step:" in the text, exactly
// one recorded key that closes a token there, no "{" in the inserted value
// and none in the five bytes before the token (either could start a new
// token). Returns false and leaves the text alone otherwise.
bool fill_single_step_token(std::string& text, const json::StringMap& outputs) {
  const std::size_t start = text.find(kStepPrefix);
  if (start == std::string::npos || text.find(kStepPrefix, start + 1) != std::string::npos) {
    return false;
  }
  const std::size_t before = start >= 5 ? start - 5 : 0;
  if (text.find('{', before) != start) return false;

  constexpr int kMaxCandidates = 16;
  int candidates = 0;
  const std::string* value = nullptr;
  std::size_t end = 0;
  for (std::size_t close = text.find('}', start); close != std::string::npos;
       close = text.find('}', close + 1)) {
    if (++candidates > kMaxCandidates) return false;
    const std::size_t key_start = start + kStepPrefix.size();
    if (close < key_start) continue;
    const auto found = outputs.find(text.substr(key_start, close - key_start));
    if (found == outputs.end()) continue;
    if (value != nullptr) return false;
    value = &found->second;
    end = close + 1;
  }
  if (value == nullptr) return true;  // no pass would find anything
  if (value->find('{') != std::string::npos) return false;
  check_rendered_size(text.size() - (end - start) + value->size());
  text.replace(start, end - start, *value);
  return true;
}

bool is_shortcut_input(std::string_view trimmed) {
  return trimmed.empty() || trimmed == "Shortcut Input";
}

}  // namespace

std::string render_template(std::string_view text, const RuntimeState& state) {
  if (text.find('{') == std::string_view::npos) return std::string(text);
  std::string out(text);
  replace_token(out, kInputToken.substr(0, kInputToken.size() - 1), "",
                state.output ? std::string_view(*state.output) : std::string_view());
  // Every step token starts with "{step:" and every variable token with
  // "{"; once the text holds neither, no later entry can match, so the map
  // passes are skipped.
  if (out.find(kStepPrefix) != std::string::npos &&
      !fill_single_step_token(out, state.step_outputs)) {
    for (const auto& [key, value] : state.step_outputs) {
      replace_token(out, kStepPrefix, key, value);
      if (out.find(kStepPrefix) == std::string::npos) break;
    }
  }
  if (out.find('{') != std::string::npos) {
    for (const auto& [name, value] : state.variables) {
      replace_token(out, "{", name, value);
      if (out.find('{') == std::string::npos) break;
    }
  }
  return out;
}

std::string value_or_input(std::string_view rendered_value, const RuntimeState& state) {
  if (is_shortcut_input(unicode::trim(rendered_value))) return state.output.value_or(std::string());
  return std::string(rendered_value);
}

std::optional<std::string> step_param(const ShortcutStep& step, const RuntimeState& state,
                                      std::string_view key) {
  const auto found = step.params.find(std::string(key));
  if (found == step.params.end()) return std::nullopt;
  std::string rendered = render_template(found->second, state);
  if (unicode::trim(rendered).empty()) return std::nullopt;
  return rendered;
}

std::filesystem::path resolve_step_path(const std::filesystem::path& vault_dir,
                                        std::string_view text) {
  std::filesystem::path path(text);
  if (path.is_absolute()) return path;
  return vault_dir / path;
}

}  // namespace quarvel
