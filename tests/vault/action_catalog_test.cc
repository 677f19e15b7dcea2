/*
 * Checks the shape of ACTION_CATALOG and of action_title. The checks cover which rows are marked
 * supported, how rows group into contiguous categories, whether ids and titles are unique and well
 * formed, a sample of rows pinned to fixed positions, and title lookup by exact id. Each test only
 * reads the catalog, so they share no state and can run in any order. Reordering, adding or
 * removing a row breaks both the category-run counts and the fixed positions, so both must change
 * together.
 */
#include "vault/action_catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quarvel {
namespace {

// The action types the engine runs, as the desktop side documents them.
const std::set<std::string_view> kEngineTypes = {"show-result",
                                                 "comment",
                                                 "set-variable",
                                                 "get-variable",
                                                 "get-list-item",
                                                 "count",
                                                 "wait",
                                                 "text",
                                                 "get-text",
                                                 "combine-text",
                                                 "replace-text",
                                                 "split",
                                                 "change-case",
                                                 "trim-whitespace",
                                                 "openai-response",
                                                 "brenalo-response",
                                                 "brenalo-chat",
                                                 "send-email",
                                                 "web-request",
                                                 "open-url",
                                                 "device-details",
                                                 "copy-clipboard",
                                                 "save-file",
                                                 "list-folder",
                                                 "create-folder",
                                                 "run-shortcut",
                                                 "run-shell-command",
                                                 "calculate",
                                                 "stop-shortcut",
                                                 "stop-output"};

TEST(ActionCatalog, SupportedRowsAreExactlyTheEngineTypes) {
  // A duplicate literal in kEngineTypes would silently collapse in the set, so the count pins it
  // to exactly 30 distinct types.
  ASSERT_EQ(kEngineTypes.size(), 30u);
  std::set<std::string_view> supported;
  // Only rows flagged supported are collected, so unsupported rows such as ask-input can use any
  // id. Set equality fails both on a missing engine type and on an extra supported row.
  for (const auto& entry : ACTION_CATALOG) {
    if (entry.supported) supported.insert(entry.id);
  }
  EXPECT_EQ(supported, kEngineTypes);
}

TEST(ActionCatalog, CategoriesStandTogetherInOrder) {
  // The counts sum to 62 rows, so the last index is 61. Their running totals put Text at 14–22,
  // Brenalo at 31–33, Apps at 41–50 and Utilities at 56–61, which agrees with the positions in
  // RowsAtFixedPositions.
  const std::vector<std::pair<std::string_view, std::size_t>> expected = {
      {"Scripting", 14}, {"Text", 9},  {"OpenAI", 8}, {"Brenalo", 3},
      {"Media", 7},      {"Apps", 10}, {"Files", 5},  {"Utilities", 6}};
  std::vector<std::pair<std::string_view, std::size_t>> runs;
  for (const auto& entry : ACTION_CATALOG) {
    // A new run starts whenever the category changes from the previous row. A category split
    // across two places therefore yields two runs, and the comparison fails.
    if (runs.empty() || runs.back().first != entry.category) runs.emplace_back(entry.category, 0);
    ++runs.back().second;
  }
  EXPECT_EQ(runs, expected);
}

TEST(ActionCatalog, IdsAndTitlesAreUniqueAndTextsFilled) {
  std::set<std::string_view> ids;
  std::set<std::string_view> titles;
  for (const auto& entry : ACTION_CATALOG) {
    // insert returns false in second for an id or title already seen, and that marks a duplicate.
    EXPECT_TRUE(ids.insert(entry.id).second) << entry.id;
    EXPECT_TRUE(titles.insert(entry.title).second) << entry.title;
    EXPECT_FALSE(entry.description.empty()) << entry.id;
    // Ids may hold only lowercase ASCII letters and hyphens, so capitals, digits, spaces and
    // underscores each fail for the offending id.
    for (char c : entry.id) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << entry.id;
  }
}

TEST(ActionCatalog, RowsAtFixedPositions) {
  struct Row {
    std::size_t index;
    std::string_view id, title, category, description;
    bool supported;
  };
  const Row rows[] = {
      {0, "show-result", "Show Result", "Scripting", "Displays the current output in the runner.",
       true},
      {1, "ask-input", "Ask for Input", "Scripting",
       "Prompts the user for text, a number, or a URL.", false},
      {4, "set-variable", "Set Variable", "Scripting",
       "Stores a value under a reusable name; an empty parameter captures the previous output. "
       "Reference it later as {name}.",
       true},
      {21, "speak", "Speak Text", "Text",
       "Reads text aloud using the system speech engine when available.", false},
      {32, "brenalo-chat", "Brenalo Chat", "Brenalo",
       "Sends a system prompt and user message to a local Brenalo (OpenAI-compatible) chat "
       "endpoint.",
       true},
      {46, "web-request", "Get Contents of URL", "Apps",
       "Runs a GET or POST request and passes along the response.", true},
      {49, "notification", "Show Notification", "Apps", "Shows a local in-app notification.",
       false},
      {57, "run-shell-command", "Run Shell Script", "Utilities",
       "Runs a shell command (cmd on Windows, sh elsewhere) and passes along its output.", true},
      {61, "summarize-text", "Summarize Text", "Utilities",
       "Summarizes text using the configured AI provider.", false},
  };
  for (const auto& row : rows) {
    // at throws if the catalog has fewer rows than the index, so a shrunken catalog fails the test
    // instead of reading past the end.
    const auto& entry = ACTION_CATALOG.at(row.index);
    EXPECT_EQ(entry.id, row.id);
    EXPECT_EQ(entry.title, row.title);
    EXPECT_EQ(entry.category, row.category);
    EXPECT_EQ(entry.description, row.description);
    EXPECT_EQ(entry.supported, row.supported) << row.id;
  }
}

TEST(ActionCatalog, ActionTitle) {
  // alert is not among the engine types yet still gets a title, so lookup covers every catalog
  // row, not only supported ones. A case change, a trailing space, an unknown id or an empty id
  // each comes back unchanged, since only exact ids match.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"set-variable", "Set Variable"},          {"brenalo-chat", "Brenalo Chat"},
      {"run-shell-command", "Run Shell Script"}, {"alert", "Show Alert"},
      {"Set-variable", "Set-variable"},          {"set-variable ", "set-variable "},
      {"unknown-type", "unknown-type"},          {"", ""},
  };
  for (const auto& [id, title] : rows) EXPECT_EQ(action_title(id), title) << id;
}

}  // namespace
}  // namespace quarvel
