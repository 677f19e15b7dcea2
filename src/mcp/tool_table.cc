/*
 * Builds the tools/list table, giving each tool's name, description and JSON-schema input. Also
 * provides the helpers the tools use to filter shortcuts and catalogue actions and to turn results
 * into indented JSON text. Small builders (text_property, object_schema, tool) compose the
 * schemas, and mcp_tools_list assembles the whole table afresh on each call. Filtering edits
 * vectors in place and compares categories with ASCII-only case folding.
 */
#include "mcp/tool_table.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

namespace quarvel::mcp {
namespace {

using json::Value;

Value text_property(std::string description) {
  Value property = Value::object();
  property["type"] = "string";
  property["description"] = std::move(description);
  return property;
}

Value bare_text_property() {
  Value property = Value::object();
  property["type"] = "string";
  return property;
}

// When no names are required, the required member is left out entirely rather than written as an
// empty array. For example, {"type"} gives "required":["type"].
Value object_schema(Value properties, std::initializer_list<const char*> required) {
  Value schema = Value::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  if (required.size() != 0) {
    Value names = Value::array();
    for (const char* name : required) names.push_back(name);
    schema["required"] = std::move(names);
  }
  return schema;
}

Value tool(std::string name, std::string description, Value input_schema) {
  Value entry = Value::object();
  entry["name"] = std::move(name);
  entry["description"] = std::move(description);
  entry["inputSchema"] = std::move(input_schema);
  return entry;
}

// Schema of one element of create_shortcut's steps array, in which only "type" is required. params
// is an object whose values must all be strings, which matches step_from_argument keeping only
// string members.
Value step_schema() {
  Value string_values = Value::object();
  string_values["type"] = "string";

  Value params = Value::object();
  params["type"] = "object";
  params["additionalProperties"] = std::move(string_values);
  params["description"] =
      "Named fields for actions needing more than value/parameter, e.g. send-email: "
      R"({"to": "user@example.com", "subject": "...", "body": "..."})"
      " or web-request: "
      R"({"url": "...", "method": "POST", "body": "..."})";

  Value properties = Value::object();
  properties["type"] = text_property("Action type, see list_actions");
  properties["title"] = bare_text_property();
  properties["value"] = bare_text_property();
  properties["parameter"] = bare_text_property();
  properties["params"] = std::move(params);
  return object_schema(std::move(properties), {"type"});
}

// Only name and steps are required. The default category named in the description matches the
// fallback create_shortcut applies.
Value create_shortcut_tool() {
  Value steps = Value::object();
  steps["type"] = "array";
  steps["description"] = "The shortcut's steps, in order";
  steps["items"] = step_schema();

  Value properties = Value::object();
  properties["name"] = text_property("The shortcut's name");
  properties["category"] = text_property(
      "The folder the shortcut is stored in (a real vault directory, see list_folders); created "
      "if missing. Defaults to 'Starter Shortcuts'.");
  properties["description"] = text_property("Optional description");
  properties["icon"] = text_property("Optional icon identifier");
  properties["color"] = text_property("Optional color, e.g. 'blue'");
  properties["steps"] = std::move(steps);
  return tool("create_shortcut",
              "Create a new shortcut with the given name, category, description, and steps.",
              object_schema(std::move(properties), {"name", "steps"}));
}

// Builds a tool whose only input is a required string "id".
Value id_tool(std::string name, std::string description, std::string id_description) {
  Value properties = Value::object();
  properties["id"] = text_property(std::move(id_description));
  return tool(std::move(name), std::move(description),
              object_schema(std::move(properties), {"id"}));
}

// Builds a tool whose only input is an optional string "category", since the required list is
// empty.
Value category_tool(std::string name, std::string description, std::string category_description) {
  Value properties = Value::object();
  properties["category"] = text_property(std::move(category_description));
  return tool(std::move(name), std::move(description), object_schema(std::move(properties), {}));
}

}  // namespace

// The four reading tools always come first, and create, delete and execute are appended only when
// read_write is set. In read-only mode call_tool still routes those three names, and their
// handlers answer with a read-only error.
json::Value mcp_tools_list(bool read_write) {
  Value tools = Value::array();
  tools.push_back(category_tool(
      "list_shortcuts",
      "List all saved shortcuts, showing their id, name, category, description, and action count.",
      "Optional category filter to list only shortcuts in a specific category"));
  tools.push_back(
      id_tool("get_shortcut",
              "Get the full definition of a shortcut, including all its steps, by id or name.",
              "The id or exact name of the shortcut"));
  // Takes no arguments: an empty properties object and no required list.
  tools.push_back(
      tool("list_folders",
           "List the vault's folders (categories). Each folder is a real directory in the vault; "
           "every shortcut lives in exactly one folder.",
           object_schema(Value::object(), {})));
  tools.push_back(
      category_tool("list_actions",
                    "List the available shortcut action types (the building blocks used in a "
                    "shortcut's steps), including whether each is currently supported by "
                    "headless/MCP execution.",
                    "Optional category filter (Scripting, Text, Media, Apps, Files, Utilities)"));
  if (read_write) {
    tools.push_back(create_shortcut_tool());
    tools.push_back(id_tool("delete_shortcut", "Delete a saved shortcut by id.",
                            "The id of the shortcut to delete"));
    tools.push_back(
        id_tool("execute_shortcut",
                "Execute a saved shortcut's steps headlessly and return a per-step result. Steps "
                "requiring a UI/OS surface (alerts, speech, clipboard) or an unconfigured external "
                "provider are reported as unsupported rather than faking success. Has side effects "
                "for steps like web-request and save-file.",
                "The id or exact name of the shortcut to execute"));
  }
  Value list = Value::object();
  list["tools"] = std::move(tools);
  return list;
}

// A missing description becomes JSON null, so every summary carries the same five keys.
std::vector<json::Value> summarize_shortcuts(const std::vector<Shortcut>& shortcuts) {
  std::vector<Value> summaries;
  summaries.reserve(shortcuts.size());
  for (const Shortcut& shortcut : shortcuts) {
    Value summary = Value::object();
    summary["actionsCount"] = shortcut.actions_count;
    summary["category"] = shortcut.category;
    summary["description"] = shortcut.description ? Value(*shortcut.description) : Value(nullptr);
    summary["id"] = shortcut.id;
    summary["name"] = shortcut.name;
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

// The size check comes first because folding never changes length. Only A-Z are folded, so
// "STARTER" equals "starter", but non-ASCII bytes must match exactly.
bool equals_ascii_case_folded(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

// erase_if keeps the survivors in their order. An empty category keeps only the shortcuts whose
// category is empty.
void filter_shortcuts_by_category(std::vector<Shortcut>& shortcuts, std::string_view category) {
  std::erase_if(shortcuts,
                [&](const Shortcut& s) { return !equals_ascii_case_folded(s.category, category); });
}

// Every duplicate of the id goes, not just the first. delete_shortcut relies on the size changing
// to tell whether anything matched.
void remove_shortcut_by_id(std::vector<Shortcut>& shortcuts, std::string_view id) {
  std::erase_if(shortcuts, [&](const Shortcut& s) { return s.id == id; });
}

// With no category every row is returned. An unknown category yields no rows, which
// write_actions_pretty turns into an empty array.
std::vector<const ActionCatalogEntry*> filter_actions_by_category(
    const std::optional<std::string>& category) {
  std::vector<const ActionCatalogEntry*> rows;
  for (const ActionCatalogEntry& entry : ACTION_CATALOG) {
    if (!category || equals_ascii_case_folded(entry.category, *category)) rows.push_back(&entry);
  }
  return rows;
}

// The true argument selects indented output. Each row's id is written under the key "type", the
// same name a step uses for its action.
std::string write_actions_pretty(const std::vector<const ActionCatalogEntry*>& rows) {
  std::string out;
  json::Writer writer(out, true);
  writer.begin_array();
  for (const ActionCatalogEntry* row : rows) {
    writer.begin_object();
    writer.key("type");
    writer.string(row->id);
    writer.key("title");
    writer.string(row->title);
    writer.key("category");
    writer.string(row->category);
    writer.key("description");
    writer.string(row->description);
    writer.key("supported");
    writer.boolean(row->supported);
    writer.end_object();
  }
  writer.end_array();
  return out;
}

// Each element is written by write_step_result into the one array, in run order.
std::string write_step_results_pretty(const std::vector<StepResult>& results) {
  std::string out;
  json::Writer writer(out, true);
  writer.begin_array();
  for (const StepResult& result : results) write_step_result(result, writer);
  writer.end_array();
  return out;
}

// The vector is wrapped in a single array Value and written indented.
std::string write_values_pretty(const std::vector<json::Value>& values) {
  std::string out;
  json::write_pretty(out, Value(values));
  return out;
}

std::string write_texts_pretty(const std::vector<std::string>& texts) {
  std::string out;
  json::write_pretty(out, Value(texts));
  return out;
}

}  // namespace quarvel::mcp
