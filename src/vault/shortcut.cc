/*
 * Reads and writes the JSON form of shortcuts and their steps. Each reader hands a RecordSpec to
 * json::Reader::read_record, which calls back with the index of each field it meets, and a switch
 * on that index fills the matching member through assign. read_shortcut_json reads each element of
 * "steps" through read_shortcut_step_json. The text and value entry points wrap these readers and
 * flatten a json::Error into its string. The writers emit fields in the order of the field tables,
 * all through one json::Writer, pretty or compact.
 */
#include "vault/shortcut.h"

#include <array>

namespace quarvel {
namespace {

// Position in this table is the index read_record passes to the callbacks below and the bit in the
// required mask: bit i stands for entry i, so 0b11011111 leaves only bit 5 (32), description,
// clear.
constexpr std::array<std::string_view, 8> kShortcutFields = {
    "id", "name", "icon", "color", "actionsCount", "description", "category", "steps"};
constexpr std::array<std::string_view, 6> kStepFields = {"id",    "type",      "title",
                                                         "value", "parameter", "params"};

// Every field but description must be present in the object form.
constexpr std::uint64_t kShortcutRequired = 0b11011111;
// id, type, title and value.
constexpr std::uint64_t kStepRequired = 0b001111;

// Moves a successful read into `field`; on failure `field` keeps its default and the error goes
// back to read_record.
template <typename T>
json::Result<void> assign(T& field, json::Result<T> value) {
  if (!value) return std::unexpected(value.error());
  field = std::move(*value);
  return {};
}

std::string message_of(const json::Error& e) { return e.to_string(); }

}  // namespace

json::Result<ShortcutStep> read_shortcut_step_json(json::Reader& reader) {
  static const json::Reader::RecordSpec spec{"ShortcutStep", kStepFields, kStepRequired, 5};
  ShortcutStep step;
  // `f` follows kStepFields order; default stands for the last entry, params.
  auto r = reader.read_record(spec, [&](std::size_t f) -> json::Result<void> {
    switch (f) {
      case 0: return assign(step.id, reader.read_string());
      case 1: return assign(step.type, reader.read_string());
      case 2: return assign(step.title, reader.read_string());
      case 3: return assign(step.value, reader.read_string());
      case 4: return assign(step.parameter, reader.read_optional_string());
      default: return assign(step.params, reader.read_string_map());
    }
  });
  if (!r) return std::unexpected(r.error());
  return step;
}

json::Result<Shortcut> read_shortcut_json(json::Reader& reader) {
  static const json::Reader::RecordSpec spec{"Shortcut", kShortcutFields, kShortcutRequired, 8};
  Shortcut shortcut;
  auto r = reader.read_record(spec, [&](std::size_t f) -> json::Result<void> {
    switch (f) {
      case 0: return assign(shortcut.id, reader.read_string());
      case 1: return assign(shortcut.name, reader.read_string());
      case 2: return assign(shortcut.icon, reader.read_string());
      case 3: return assign(shortcut.color, reader.read_string());
      case 4: return assign(shortcut.actions_count, reader.read_u32());
      case 5: return assign(shortcut.description, reader.read_optional_string());
      case 6: return assign(shortcut.category, reader.read_string());
      default: {
        // A fresh list: a repeated "steps" is refused before it gets here.
        shortcut.steps.clear();
        // Each element is read as a step record, and a failing step returns its error from the
        // callback.
        return reader.read_sequence([&]() -> json::Result<void> {
          auto step = read_shortcut_step_json(reader);
          if (!step) return std::unexpected(step.error());
          shortcut.steps.push_back(std::move(*step));
          return {};
        });
      }
    }
  });
  if (!r) return std::unexpected(r.error());
  return shortcut;
}

std::expected<Shortcut, std::string> read_shortcut_text(std::string_view text) {
  // json::read_all drives read_shortcut_json over the whole text; its json::Error is flattened to
  // text by message_of.
  auto s = json::read_all<Shortcut>(text, read_shortcut_json);
  if (!s) return std::unexpected(message_of(s.error()));
  return std::move(*s);
}

std::expected<Shortcut, std::string> read_shortcut_value(const json::Value& value) {
  // The same record rules as read_shortcut_text, applied through a reader over an already parsed
  // value.
  auto reader = json::Reader::for_value(value);
  auto s = read_shortcut_json(reader);
  if (!s) return std::unexpected(message_of(s.error()));
  return std::move(*s);
}

std::expected<ShortcutStep, std::string> read_shortcut_step_value(const json::Value& value) {
  auto reader = json::Reader::for_value(value);
  auto s = read_shortcut_step_json(reader);
  if (!s) return std::unexpected(message_of(s.error()));
  return std::move(*s);
}

void write_shortcut_step(const ShortcutStep& step, json::Writer& w) {
  w.begin_object();
  w.key("id");
  w.string(step.id);
  w.key("type");
  w.string(step.type);
  w.key("title");
  w.string(step.title);
  w.key("value");
  w.string(step.value);
  // parameter is always written, while params below is dropped when empty; since params is not
  // required on read, an empty map and a missing key read back equal.
  w.key("parameter");
  w.optional_string(step.parameter);
  if (!step.params.empty()) {
    w.key("params");
    w.string_map(step.params);
  }
  w.end_object();
}

void write_shortcut(const Shortcut& s, json::Writer& w) {
  w.begin_object();
  w.key("id");
  w.string(s.id);
  w.key("name");
  w.string(s.name);
  w.key("icon");
  w.string(s.icon);
  w.key("color");
  w.string(s.color);
  w.key("actionsCount");
  w.uint(s.actions_count);
  // description is always written although reading does not require it; steps is always written,
  // even as an empty array, because reading requires it.
  w.key("description");
  w.optional_string(s.description);
  w.key("category");
  w.string(s.category);
  w.key("steps");
  w.begin_array();
  for (const auto& step : s.steps) write_shortcut_step(step, w);
  w.end_array();
  w.end_object();
}

void write_shortcut_pretty(const Shortcut& shortcut, std::string& out, int depth) {
  // true picks the indented form, starting at nesting `depth`.
  json::Writer w(out, true, depth);
  write_shortcut(shortcut, w);
}

void write_shortcut_compact(const Shortcut& shortcut, std::string& out) {
  json::Writer w(out, false);
  write_shortcut(shortcut, w);
}

void write_shortcuts_pretty(const std::vector<Shortcut>& shortcuts, std::string& out) {
  // One writer spans the array, so each shortcut is written as one of its elements.
  json::Writer w(out, true);
  w.begin_array();
  for (const auto& s : shortcuts) write_shortcut(s, w);
  w.end_array();
}

void write_shortcuts_compact(const std::vector<Shortcut>& shortcuts, std::string& out) {
  json::Writer w(out, false);
  w.begin_array();
  for (const auto& s : shortcuts) write_shortcut(s, w);
  w.end_array();
}

}  // namespace quarvel
