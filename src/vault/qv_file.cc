#include "vault/qv_file.h"

#include <array>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "base/unicode.h"
#include "vault/action_catalog.h"
#include "vault/slug.h"
#include "vault/vault_files_fs.h"

namespace quarvel {
namespace {

using yaml::Node;
using yaml::NodeKind;

template <typename T>
using Decoded = std::expected<T, std::string>;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

bool untagged_or_null(const Node& node) { return node.tag.empty() || node.tag == yaml::kNullTag; }

// `key:` with nothing after it.
bool is_empty_value(const Node& node) {
  return node.kind == NodeKind::scalar && node.plain && node.text.empty() && untagged_or_null(node);
}

bool is_null_value(const Node& node) {
  if (node.kind != NodeKind::scalar || !node.plain || !untagged_or_null(node)) return false;
  const std::string& t = node.text;
  return t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL";
}

Decoded<std::string> read_text(const Node& node, std::string_view key) {
  if (node.kind != NodeKind::scalar) return fail(fmt::format("`{}` is not a text", key));
  return node.text;
}

Decoded<std::optional<std::string>> read_optional_text(const Node& node, std::string_view key) {
  if (node.kind != NodeKind::scalar) return fail(fmt::format("`{}` is not a text", key));
  if (is_null_value(node)) return std::optional<std::string>{};
  return std::optional<std::string>(node.text);
}

// Walks a mapping's pairs, calling `field(i, value)` for each key listed in
// `keys`; a listed key seen twice is refused, other keys are skipped.
template <std::size_t N, typename Field>
Decoded<std::uint32_t> walk_mapping(const yaml::Document& doc, const Node& node,
                                    const std::array<std::string_view, N>& keys, Field&& field) {
  if (node.kind != NodeKind::mapping) return fail("not a mapping");
  std::uint32_t seen = 0;
  const auto& children = node.children;
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    const Node& key = doc.node(children[i]);
    if (key.kind != NodeKind::scalar) return fail("a key is not a scalar");
    for (std::size_t k = 0; k < N; ++k) {
      if (key.text != keys[k]) continue;
      if ((seen & (1u << k)) != 0) return fail(fmt::format("duplicate key `{}`", keys[k]));
      seen |= 1u << k;
      if (auto ok = field(k, doc.node(children[i + 1])); !ok) return std::unexpected(ok.error());
      break;
    }
  }
  return seen;
}

constexpr std::array<std::string_view, 5> kStepKeys = {"type", "title", "value", "parameter",
                                                       "params"};
constexpr std::array<std::string_view, 6> kShortcutKeys = {"id",          "name",  "icon", "color",
                                                           "description", "steps"};

Decoded<json::StringMap> read_params(const yaml::Document& doc, const Node& node) {
  json::StringMap params;
  if (is_empty_value(node)) return params;
  if (node.kind != NodeKind::mapping) return fail("`params` is not a mapping");
  const auto& children = node.children;
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    const Node& key = doc.node(children[i]);
    const Node& value = doc.node(children[i + 1]);
    if (key.kind != NodeKind::scalar) return fail("a key is not a scalar");
    if (value.kind != NodeKind::scalar) return fail("a parameter is not a text");
    params.insert_or_assign(key.text, value.text);  // a repeated key: the later entry wins
  }
  return params;
}

void set_or_keep(std::string& field, std::string_view fallback) {
  if (field.empty()) field = fallback;
}

}  // namespace

Decoded<QvStep> read_qv_step(const yaml::Document& doc, const Node& node) {
  QvStep step;
  auto seen = walk_mapping(doc, node, kStepKeys, [&](std::size_t k, const Node& value) -> Decoded<void> {
    switch (k) {
      case 0:
      case 1:
      case 2: {
        auto text = read_text(value, kStepKeys[k]);
        if (!text) return std::unexpected(text.error());
        (k == 0 ? step.type : k == 1 ? step.title : step.value) = std::move(*text);
        return {};
      }
      case 3: {
        auto text = read_optional_text(value, kStepKeys[k]);
        if (!text) return std::unexpected(text.error());
        step.parameter = std::move(*text);
        return {};
      }
      default: {
        auto params = read_params(doc, value);
        if (!params) return std::unexpected(params.error());
        step.params = std::move(*params);
        return {};
      }
    }
  });
  if (!seen) return std::unexpected(seen.error());
  if ((*seen & 1u) == 0) return fail("missing `type`");
  return step;
}

Decoded<QvShortcut> read_qv_shortcut(const yaml::Document& doc, const Node& node) {
  QvShortcut shortcut;
  auto seen = walk_mapping(doc, node, kShortcutKeys, [&](std::size_t k, const Node& value) -> Decoded<void> {
    if (k <= 3) {
      auto text = read_text(value, kShortcutKeys[k]);
      if (!text) return std::unexpected(text.error());
      std::string* fields[] = {&shortcut.id, &shortcut.name, &shortcut.icon, &shortcut.color};
      *fields[k] = std::move(*text);
      return {};
    }
    if (k == 4) {
      auto text = read_optional_text(value, "description");
      if (!text) return std::unexpected(text.error());
      shortcut.description = std::move(*text);
      return {};
    }
    if (is_empty_value(value)) return {};
    if (value.kind != NodeKind::sequence) return fail("`steps` is not a sequence");
    shortcut.steps.reserve(value.children.size());
    for (std::uint32_t child : value.children) {
      auto step = read_qv_step(doc, doc.node(child));
      if (!step) return std::unexpected(step.error());
      shortcut.steps.push_back(std::move(*step));
    }
    return {};
  });
  if (!seen) return std::unexpected(seen.error());
  if ((*seen & 2u) == 0) return fail("missing `name`");
  return shortcut;
}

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
      for (const auto& [key, value] : step.params) {
        out.quoted(key);
        out.quoted(value);
      }
      out.end_mapping();
    }
    out.end_mapping();
  }
  out.end_sequence();
  out.end_mapping();
  return out.finish();
}

std::optional<Shortcut> parse_shortcut_text(std::string_view text, std::string_view category) {
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  auto doc = yaml::parse_document(text);
  if (!doc) return std::nullopt;
  auto qv = read_qv_shortcut(*doc, doc->root());
  if (!qv) return std::nullopt;

  Shortcut shortcut;
  if (qv->id.empty()) {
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
    step.id = fmt::format("step-{}", i + 1);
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
  auto bytes = real_vault_fs().read_file(path);
  if (!bytes) return std::nullopt;
  return parse_shortcut_text(*bytes, category);
}

}  // namespace quarvel
