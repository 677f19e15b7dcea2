// The tools against fake services: what each reads and writes, and in which
// order, without a disk.
#include "mcp/tools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/tool_table.h"

namespace quarvel::mcp {
namespace {

using json::Value;

// Records every service call in order; the vault lives in memory.
struct FakeVault {
  // The in-memory vault that load returns and each successful save replaces.
  std::vector<Shortcut> shortcuts;
  std::vector<std::string> calls;
  // When set, every save fails with this text and leaves shortcuts and saved untouched.
  std::optional<std::string> save_error;
  // When set, locking fails before anything is recorded, so calls gets no lock entry.
  std::optional<std::string> lock_error;
  std::vector<std::vector<Shortcut>> saved;

  ToolServices services() {
    ToolServices s;
    // Each service appends its name to calls, so tests can compare the exact order in which
    // services are used.
    s.vault_dir = [this] {
      calls.push_back("vault_dir");
      return std::filesystem::path("/vault");
    };
    s.load_shortcuts = [this](const std::filesystem::path&) {
      calls.push_back("load");
      return shortcuts;
    };
    s.save_shortcuts = [this](
                           const std::filesystem::path&,
                           const std::vector<Shortcut>& list) -> std::expected<void, std::string> {
      calls.push_back("save");
      if (save_error) return std::unexpected(*save_error);
      saved.push_back(list);
      shortcuts = list;
      return {};
    };
    s.lock_vault =
        [this](const std::filesystem::path&) -> std::expected<std::shared_ptr<void>, std::string> {
      if (lock_error) return std::unexpected(*lock_error);
      calls.push_back("lock");
      // The handle's deleter records unlock, so unlock appears when the tool drops its last copy
      // of the lock.
      return std::shared_ptr<void>(new int(0), [this](void* p) {
        calls.push_back("unlock");
        delete static_cast<int*>(p);
      });
    };
    s.list_folders = [this](const std::filesystem::path&) {
      calls.push_back("folders");
      return std::vector<std::string>{"A", "B"};
    };
    s.load_secure_variables = [this] {
      calls.push_back("secrets");
      return json::StringMap{{"KEY", "secret"}};
    };
    s.run_shortcut = [this](const Shortcut& shortcut, const std::vector<Shortcut>& all,
                            const std::filesystem::path&, const json::StringMap& secure) {
      // The entry records the shortcut id, the size of the whole list and the number of secure
      // variables, e.g. run first of 2 with 1.
      calls.push_back("run " + shortcut.id + " of " + std::to_string(all.size()) + " with " +
                      std::to_string(secure.size()));
      return std::vector<StepResult>{{"step-1", "text", StepStatus::error, std::nullopt, "boom"}};
    };
    // A fixed clock of 1234567890123456789 ns, which reappears as the id suffix of a created
    // shortcut.
    s.now = [] {
      return std::chrono::system_clock::time_point(std::chrono::nanoseconds(1234567890123456789));
    };
    return s;
  }
};

Shortcut shortcut(std::string id, std::string name, std::string category = "Starter Shortcuts") {
  Shortcut s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.category = std::move(category);
  return s;
}

std::string text_of(const HandlerResult& result) {
  return result->at("content").at(0).at("text").get<std::string>();
}
// Only the key's presence is checked, not its value.
bool is_error(const HandlerResult& result) {
  return result->contains("isError");
}

HandlerResult call(FakeVault& vault, bool read_write, std::string_view name,
                   const Value& arguments) {
  // A missing outcome means call_tool did not know the name.
  auto outcome = call_tool(vault.services(), read_write, name, arguments);
  EXPECT_TRUE(outcome.has_value()) << name;
  return *outcome;
}

TEST(McpTools, WriteToolsRefuseInReadOnlyModeBeforeLookingAtAnything) {
  for (const char* name : {"create_shortcut", "delete_shortcut", "execute_shortcut"}) {
    FakeVault vault;
    // A non-object argument still gets the read-only error, and the empty calls list shows that no
    // service, not even vault_dir, was touched.
    const HandlerResult result = call(vault, false, name, Value("not even an object"));
    ASSERT_TRUE(result.has_value()) << name;
    EXPECT_TRUE(is_error(result));
    EXPECT_NE(text_of(result).find("read-only mode"), std::string::npos);
    EXPECT_TRUE(vault.calls.empty()) << name;
  }
}

TEST(McpTools, CreateHoldsTheLockFromLoadToSave) {
  FakeVault vault;
  vault.shortcuts = {shortcut("a", "A")};
  const HandlerResult result = call(vault, true, "create_shortcut", Value{{"name", "New"}});
  EXPECT_EQ(text_of(result),
            "Successfully created shortcut 'New' (id: shortcut-1234567890123456789)");
  // The lock is taken before load and released after save, so no other writer can change the list
  // in between.
  EXPECT_EQ(vault.calls, (std::vector<std::string>{"vault_dir", "lock", "load", "save", "unlock"}));
  ASSERT_EQ(vault.saved.size(), 1u);
  ASSERT_EQ(vault.saved[0].size(), 2u);
  const Shortcut& created = vault.saved[0][1];
  // The id comes from the fake clock; icon command, color blue and category Starter Shortcuts are
  // what a create with only a name produces.
  EXPECT_EQ(created, (Shortcut{"shortcut-1234567890123456789",
                               "New",
                               "command",
                               "blue",
                               0,
                               std::nullopt,
                               "Starter Shortcuts",
                               {}}));
}

TEST(McpTools, DeleteHoldsTheLockAndWritesNothingWhenNothingMatches) {
  FakeVault vault;
  // Ids match exactly: A matches no id even though one name is A; the second call removes both
  // entries whose id is a.
  vault.shortcuts = {shortcut("a", "A"), shortcut("b", "a"), shortcut("a", "Twin")};
  HandlerResult result = call(vault, true, "delete_shortcut", Value{{"id", "A"}});
  EXPECT_EQ(text_of(result), "Shortcut 'A' not found");
  // A miss still locks and loads, but skips the save.
  EXPECT_EQ(vault.calls, (std::vector<std::string>{"vault_dir", "lock", "load", "unlock"}));

  vault.calls.clear();
  result = call(vault, true, "delete_shortcut", Value{{"id", "a"}});
  EXPECT_EQ(text_of(result), "Successfully deleted shortcut 'a'");
  EXPECT_EQ(vault.calls, (std::vector<std::string>{"vault_dir", "lock", "load", "save", "unlock"}));
  ASSERT_EQ(vault.shortcuts.size(), 1u);
  EXPECT_EQ(vault.shortcuts[0].id, "b");
}

TEST(McpTools, FailedSavesAndLocksAreErrorResults) {
  struct Row {
    const char* tool;
    bool lock_fails;
    std::string expected;
  };
  // Save always fails here; when the lock fails as well, the lock's text is reported under the
  // same prefix instead.
  const std::vector<Row> rows = {
      {"create_shortcut", false, "Error saving shortcut: disk full"},
      {"create_shortcut", true, "Error saving shortcut: vault busy"},
      {"delete_shortcut", false, "Error deleting shortcut: disk full"},
      {"delete_shortcut", true, "Error deleting shortcut: vault busy"},
  };
  for (const Row& row : rows) {
    FakeVault vault;
    vault.shortcuts = {shortcut("a", "A")};
    vault.save_error = "disk full";
    if (row.lock_fails) vault.lock_error = "vault busy";
    // Both name and id are passed so the same arguments serve create and delete.
    const HandlerResult result = call(vault, true, row.tool, Value{{"name", "x"}, {"id", "a"}});
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(is_error(result)) << row.tool;
    EXPECT_EQ(text_of(result), row.expected);
  }
}

TEST(McpTools, CreateBuildsStepsFromWhatTheClientSent) {
  FakeVault vault;
  const Value steps = Value::parse(R"([
    {"type": "show-result"},
    "bare text",
    {"type": "outside-catalog", "title": "", "params": {"url": "u", "n": 2, "x": null}},
    {"type": 7, "title": 8, "value": 9, "parameter": 10, "params": "p"},
    {"type": "text", "value": "v", "parameter": "", "title": "T"}
  ])");
  // Empty strings are kept as given, but the non-string category falls back to the default.
  call(vault, true, "create_shortcut",
       Value{{"name", ""}, {"category", 5}, {"icon", ""}, {"description", ""}, {"steps", steps}});
  ASSERT_EQ(vault.saved.size(), 1u);
  const Shortcut& created = vault.saved[0].back();
  EXPECT_EQ(created.name, "");
  EXPECT_EQ(created.icon, "");
  EXPECT_EQ(created.color, "blue");
  EXPECT_EQ(created.description, std::optional<std::string>(""));
  EXPECT_EQ(created.category, "Starter Shortcuts");
  // actions_count counts every entry sent, including the malformed ones.
  EXPECT_EQ(created.actions_count, 5u);
  // A non-object step or non-string fields become empty strings; a missing title falls back to
  // action_title while an empty one stays empty; only string params survive; parameter is set only
  // when given as a string.
  const std::vector<ShortcutStep> expected = {
      {"step-1", "show-result", action_title("show-result"), "", std::nullopt, {}},
      {"step-2", "", "", "", std::nullopt, {}},
      {"step-3", "outside-catalog", "", "", std::nullopt, {{"url", "u"}}},
      {"step-4", "", "", "", std::nullopt, {}},
      {"step-5", "text", "T", "v", "", {}},
  };
  EXPECT_EQ(created.steps, expected);
}

TEST(McpTools, ExecuteRunsTheFoundShortcutWithTheWholeListAndTheSecrets) {
  FakeVault vault;
  // Lookup matches an id or a name, and the first shortcut in list order wins: Shared names the
  // first entry before it is the id of the second.
  vault.shortcuts = {shortcut("first", "Shared"), shortcut("Shared", "Second")};
  const HandlerResult result = call(vault, true, "execute_shortcut", Value{{"id", "Shared"}});
  EXPECT_FALSE(is_error(result));
  // Step results come back as JSON indented by two spaces, with null for a missing output.
  EXPECT_EQ(text_of(result), R"([
  {
    "stepId": "step-1",
    "type": "text",
    "status": "error",
    "output": null,
    "message": "boom"
  }
])");
  // Execution takes no lock, and the runner receives all 2 shortcuts and the 1 secure variable.
  EXPECT_EQ(vault.calls,
            (std::vector<std::string>{"vault_dir", "load", "secrets", "run first of 2 with 1"}));
}

TEST(McpTools, ReadingToolsTakeNoLock) {
  FakeVault vault;
  vault.shortcuts = {shortcut("a", "A", "Work")};
  for (const char* name : {"list_shortcuts", "get_shortcut", "list_folders", "list_actions"}) {
    call(vault, false, name, Value{{"id", "a"}});
  }
  // get_shortcut repeats the list_shortcuts pattern, list_folders asks only for folders, and
  // list_actions uses no service at all.
  EXPECT_EQ(vault.calls, (std::vector<std::string>{"vault_dir", "load", "vault_dir", "load",
                                                   "vault_dir", "folders"}));
}

TEST(McpTools, UnknownToolsAreNotCalled) {
  FakeVault vault;
  // Tool names are matched with case, so a differently cased name is unknown and touches no
  // service.
  EXPECT_FALSE(call_tool(vault.services(), true, "Get_Shortcut", Value::object()).has_value());
  EXPECT_TRUE(vault.calls.empty());
}

TEST(UnixNanosText, WritesDecimalNanosecondsAndZeroBeforeTheEpoch) {
  using std::chrono::system_clock;
  EXPECT_EQ(unix_nanos_text(system_clock::time_point(std::chrono::nanoseconds(1))), "1");
  EXPECT_EQ(unix_nanos_text(system_clock::time_point(std::chrono::seconds(1700000000))),
            "1700000000000000000");
  EXPECT_EQ(unix_nanos_text(system_clock::time_point()), "0");
  // Times before the epoch give 0 rather than a negative number.
  EXPECT_EQ(unix_nanos_text(system_clock::time_point(std::chrono::seconds(-5))), "0");
}

TEST(AsciiCaseFolding, FoldsOnlyTheLettersAToZ) {
  struct Row {
    std::string_view a, b;
    bool equal;
  };
  // Non-ASCII bytes are compared as they are, so rows differing in such bytes stay unequal, while
  // identical non-ASCII bytes beside A and a still fold equal; [ and {, @ and ` differ only by
  // 0x20 but are not letters.
  const std::vector<Row> rows = {
      {"Utilities", "uTILITIES", true},
      {"Text", "text", true},
      {"", "", true},
      {"Text", "Tex", false},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9", false},
      {"\xC3\x89tA", "\xC3\x89ta", true},
      {"[", "{", false},
      {"@", "`", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(equals_ascii_case_folded(row.a, row.b), row.equal) << row.a << " / " << row.b;
}

TEST(RemoveShortcutById, RemovesEveryExactMatchAndKeepsTheOrder) {
  std::vector<Shortcut> list = {shortcut("x", "1"), shortcut("X", "2"), shortcut("x", "3"),
                                shortcut("y", "4")};
  // The comparison is exact, so X stays, and the remaining entries keep their relative order.
  remove_shortcut_by_id(list, "x");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "2");
  EXPECT_EQ(list[1].name, "4");
}

TEST(FilterActionsByCategory, KeepsTableOrderAndFoldsCase) {
  EXPECT_EQ(filter_actions_by_category(std::nullopt).size(), ACTION_CATALOG.size());
  // With no category the whole catalog comes back, while an empty category matches nothing.
  EXPECT_TRUE(filter_actions_by_category("").empty());
  const auto text_rows = filter_actions_by_category("tEXT");
  ASSERT_FALSE(text_rows.empty());
  // The rows point into the table, so increasing addresses prove that table order is kept.
  for (std::size_t i = 1; i < text_rows.size(); ++i) EXPECT_LT(text_rows[i - 1], text_rows[i]);
  for (const ActionCatalogEntry* row : text_rows) EXPECT_EQ(row->category, "Text");
}

}  // namespace
}  // namespace quarvel::mcp
