/*
 * Reads and writes .qv shortcut files. Reading goes through parse_shortcut_text: it checks UTF-8,
 * tries the quick reader of the writer's own layout, and otherwise parses the YAML in full and
 * decodes it with read_qv_shortcut and read_qv_step. It then fills in what a file does not hold: a
 * derived id, a default icon and color, the category, numbered step ids, catalog titles and the
 * action count. The decoders share walk_mapping, whose bitmask of seen keys drives both the
 * duplicate check and the required-key checks. Writing emits keys in a fixed order with every
 * value quoted, and refuses oversized output.
 */
#include "vault/qv_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "base/unicode.h"
#include "vault/action_catalog.h"
#include "vault/qv_fast.h"
#include "vault/slug.h"
#include "vault/vault_files_fs.h"

namespace quarvel {
namespace {

using yaml::Node;
using yaml::NodeKind;

// A decoder's result: the value, or an error text.
template <typename T>
using Decoded = std::expected<T, std::string>;

std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// A scalar tagged with anything other than the core null tag (for example `!!str`) is neither
// empty nor null, even when its text is.
bool untagged_or_null(const yaml::Document& doc, const Node& node) {
  const std::string_view tag = doc.tag(node);
  return tag.empty() || tag == yaml::kNullTag;
}

// `key:` with nothing after it.
bool is_empty_value(const yaml::Document& doc, const Node& node) {
  // Requiring a plain scalar keeps `key: ""` a real empty text rather than a missing value.
  return node.kind == NodeKind::scalar && node.plain && node.text_size == 0 &&
         untagged_or_null(doc, node);
}

// Only plain, untagged scalars count, so `parameter: ~` resets the field while `parameter: "~"`
// stores the text "~".
bool is_null_value(const yaml::Document& doc, const Node& node) {
  if (node.kind != NodeKind::scalar || !node.plain || !untagged_or_null(doc, node)) return false;
  const std::string_view t = doc.text(node);
  return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
}

Decoded<void> read_text(const yaml::Document& doc, const Node& node, std::string_view key,
                        std::string& out) {
  // Null spellings get no special treatment here, so `title: null` keeps the text exactly as
  // written.
  if (node.kind != NodeKind::scalar) return fail(fmt::format("`{}` is not a text", key));
  out.assign(doc.text(node));
  return {};
}

Decoded<void> read_optional_text(const yaml::Document& doc, const Node& node, std::string_view key,
                                 std::optional<std::string>& out) {
  if (node.kind != NodeKind::scalar) return fail(fmt::format("`{}` is not a text", key));
  // An explicit null clears a value that an earlier pass may have set.
  if (is_null_value(doc, node)) {
    out.reset();
  } else {
    out.emplace(doc.text(node));
  }
  return {};
}

// Walks a mapping's pairs, calling `field(i, value)` for each key listed in
// `keys`; a listed key seen twice is refused, other keys are skipped.
template <std::size_t N, typename Field>
Decoded<std::uint32_t> walk_mapping(const yaml::Document& doc, const Node& node,
                                    const std::array<std::string_view, N>& keys, Field&& field) {
  // Only mappings are accepted; any other node fails the whole decode.
  if (node.kind != NodeKind::mapping) return fail("not a mapping");
  std::uint32_t seen = 0;
  const auto children = doc.children(node);
  // Children alternate key, value, key, value; the `i + 1` bound skips a trailing key that has no
  // value.
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    const Node& key = doc.node(children[i]);
    if (key.kind != NodeKind::scalar) return fail("a key is not a scalar");
    const std::string_view name = doc.text(key);
    for (std::size_t k = 0; k < N; ++k) {
      if (name != keys[k]) continue;
      // Bit k stands for keys[k], so N must stay at most 32. Example: a second "title" in a step
      // finds bit 1 already set and fails.
      if ((seen & (1u << k)) != 0) return fail(fmt::format("duplicate key `{}`", keys[k]));
      seen |= 1u << k;
      // The first failing field stops the walk and passes its error up. Keys that are not listed
      // are skipped without looking at their values.
      if (auto ok = field(k, doc.node(children[i + 1])); !ok) return std::unexpected(ok.error());
      break;
    }
  }
  return seen;
}

// The order sets both the switch cases and the mask bits; read_qv_step requires bit 0, so "type"
// must stay first.
constexpr std::array<std::string_view, 5> kStepKeys = {"type", "title", "value", "parameter",
                                                       "params"};
// "name" is bit 1 (mask value 2), which read_qv_shortcut requires; "steps" is index 5 and is
// handled after the switch.
constexpr std::array<std::string_view, 6> kShortcutKeys = {"id",    "name",        "icon",
                                                           "color", "description", "steps"};

Decoded<void> read_params(const yaml::Document& doc, const Node& node, json::StringMap& params) {
  // Cleared first so that an empty `params:` leaves no entries.
  params.clear();
  if (is_empty_value(doc, node)) return {};
  if (node.kind != NodeKind::mapping) return fail("`params` is not a mapping");
  const auto children = doc.children(node);
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    const Node& key = doc.node(children[i]);
    const Node& value = doc.node(children[i + 1]);
    if (key.kind != NodeKind::scalar) return fail("a key is not a scalar");
    // Keys may be any scalar text, but nested values are refused.
    if (value.kind != NodeKind::scalar) return fail("a parameter is not a text");
    // A repeated key: the later entry wins.
    params.insert_or_assign(std::string(doc.text(key)), std::string(doc.text(value)));
  }
  return {};
}

// Used by parse_shortcut_text to replace an empty icon or color with a default.
void set_or_keep(std::string& field, std::string_view fallback) {
  if (field.empty()) field = fallback;
}

}  // namespace

// Only "type" is required. A missing title or value stays an empty string, and a missing parameter
// stays unset.
Decoded<QvStep> read_qv_step(const yaml::Document& doc, const Node& node) {
  QvStep step;
  auto seen =
      walk_mapping(doc, node, kStepKeys, [&](std::size_t k, const Node& value) -> Decoded<void> {
        switch (k) {
          case 0:
            return read_text(doc, value, kStepKeys[k], step.type);
          case 1:
            return read_text(doc, value, kStepKeys[k], step.title);
          case 2:
            return read_text(doc, value, kStepKeys[k], step.value);
          case 3:
            return read_optional_text(doc, value, kStepKeys[k], step.parameter);
          default:
            return read_params(doc, value, step.params);
        }
      });
  if (!seen) return std::unexpected(seen.error());
  // Bit 0 is "type"; the walk succeeds without it, so its presence is checked here.
  if ((*seen & 1u) == 0) return fail("missing `type`");
  return step;
}

Decoded<QvShortcut> read_qv_shortcut(const yaml::Document& doc, const Node& node) {
  QvShortcut shortcut;
  auto seen = walk_mapping(
      doc, node, kShortcutKeys, [&](std::size_t k, const Node& value) -> Decoded<void> {
        switch (k) {
          case 0:
            return read_text(doc, value, kShortcutKeys[k], shortcut.id);
          case 1:
            return read_text(doc, value, kShortcutKeys[k], shortcut.name);
          case 2:
            return read_text(doc, value, kShortcutKeys[k], shortcut.icon);
          case 3:
            return read_text(doc, value, kShortcutKeys[k], shortcut.color);
          case 4:
            return read_optional_text(doc, value, kShortcutKeys[k], shortcut.description);
          default:
            // Only index 5 ("steps") gets past the switch.
            break;
        }
        // `steps:` with nothing after it means a shortcut with no steps.
        if (is_empty_value(doc, value)) return {};
        if (value.kind != NodeKind::sequence) return fail("`steps` is not a sequence");
        const auto items = doc.children(value);
        shortcut.steps.reserve(items.size());
        for (std::uint32_t child : items) {
          auto step = read_qv_step(doc, doc.node(child));
          // One undecodable step fails the whole shortcut; no partial list is kept.
          if (!step) return std::unexpected(step.error());
          shortcut.steps.push_back(std::move(*step));
        }
        return {};
      });
  if (!seen) return std::unexpected(seen.error());
  // A missing id is allowed and derived later, but a missing name is not.
  if ((*seen & 2u) == 0) return fail("missing `name`");
  return shortcut;
}

// Keys are plain and values are quoted. description, parameter and params are written only when
// they are set or non-empty, so reading the file back gives the same unset or empty state.
std::expected<std::string, std::string> write_qv_shortcut(const Shortcut& shortcut) {
  yaml::Emitter out;
  out.begin_mapping();
  out.plain("id");
  out.quoted(shortcut.id);
  out.plain("name");
  out.quoted(shortcut.name);
  out.plain("icon");
  out.quoted(shortcut.icon);
  out.plain("color");
  out.quoted(shortcut.color);
  if (shortcut.description) {
    out.plain("description");
    out.quoted(*shortcut.description);
  }
  out.plain("steps");
  out.begin_sequence();
  for (const ShortcutStep& step : shortcut.steps) {
    out.begin_mapping();
    out.plain("type");
    out.quoted(step.type);
    out.plain("title");
    out.quoted(step.title);
    out.plain("value");
    out.quoted(step.value);
    if (step.parameter) {
      out.plain("parameter");
      out.quoted(*step.parameter);
    }
    if (!step.params.empty()) {
      out.plain("params");
      out.begin_mapping();
      // Sorted, so that an unchanged step gives the same bytes on every save.
      std::vector<const std::pair<const std::string, std::string>*> entries;
      entries.reserve(step.params.size());
      for (const auto& entry : step.params) entries.push_back(&entry);
      std::sort(entries.begin(), entries.end(),
                [](auto* a, auto* b) { return a->first < b->first; });
      for (const auto* entry : entries) {
        out.quoted(entry->first);
        out.quoted(entry->second);
      }
      out.end_mapping();
    }
    out.end_mapping();
  }
  out.end_sequence();
  out.end_mapping();
  // finish reports the emitter's own error, which is passed on unchanged.
  auto text = out.finish();
  // The loader refuses larger files; writing one would make the shortcut
  // vanish at the next load while the save reported success.
  if (text && text->size() > kMaxShortcutFileSize) {
    return std::unexpected(
        fmt::format("a shortcut file holds at most {} bytes", kMaxShortcutFileSize));
  }
  return text;
}

// The full path only: the quick reader is skipped, so the two readers can be compared on the same
// text.
std::expected<QvShortcut, std::string> read_qv_text(std::string_view text) {
  auto doc = yaml::parse_document(text);
  if (!doc) return std::unexpected(doc.error());
  return read_qv_shortcut(*doc, doc->root());
}

std::optional<Shortcut> parse_shortcut_text(std::string_view text, std::string_view category) {
  // Checked first because read_canonical_qv requires valid UTF-8 input.
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  std::optional<QvShortcut> qv = read_canonical_qv(text);
  // Nothing from the quick reader means "not in the writer's layout", so the full reader decides.
  if (!qv) {
    auto full = read_qv_text(text);
    if (!full) return std::nullopt;
    qv = std::move(*full);
  }

  Shortcut shortcut;
  if (qv->id.empty()) {
    // Example: category "Work" and name "Open Mail" give slugify_name("Work-Open Mail") with the
    // prefix "qv-".
    shortcut.id = "qv-" + slugify_name(fmt::format("{}-{}", category, qv->name));
  } else {
    shortcut.id = std::move(qv->id);
  }
  shortcut.name = std::move(qv->name);
  shortcut.icon = std::move(qv->icon);
  set_or_keep(shortcut.icon, "command");
  shortcut.color = std::move(qv->color);
  set_or_keep(shortcut.color, "blue");
  shortcut.description = std::move(qv->description);
  shortcut.category = std::string(category);
  shortcut.steps.reserve(qv->steps.size());
  for (std::size_t i = 0; i < qv->steps.size(); ++i) {
    QvStep& from = qv->steps[i];
    ShortcutStep step;
    // Step ids come from position ("step-1", "step-2", ...), not from the file, so moving a step
    // changes its id.
    step.id = "step-" + std::to_string(i + 1);
    // The title is decided before the type is moved out, because action_title needs from.type.
    step.title = from.title.empty() ? action_title(from.type) : std::move(from.title);
    step.type = std::move(from.type);
    step.value = std::move(from.value);
    step.parameter = std::move(from.parameter);
    step.params = std::move(from.params);
    shortcut.steps.push_back(std::move(step));
  }
  shortcut.actions_count = static_cast<std::uint32_t>(shortcut.steps.size());
  return shortcut;
}

std::optional<Shortcut> load_shortcut_file(const std::filesystem::path& path,
                                           std::string_view category) {
  // A failed read gives nothing, exactly as an unreadable text would.
  auto bytes = real_vault_fs().read_file(path);
  if (!bytes) return std::nullopt;
  return parse_shortcut_text(*bytes, category);
}

}  // namespace quarvel
