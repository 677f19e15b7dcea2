/*
 * Tests the import of a legacy shortcuts.json into per-category .qv files, which
 * load_vault_shortcuts_at performs. Import runs only when no .qv file loads, and it leaves
 * shortcuts.json untouched. A refused input or category writes nothing, and a failed write yields
 * no shortcuts. RecordingFs records the writes so a test can prove none happened. legacy builds
 * shortcuts and legacy_json serialises them with write_shortcuts_pretty.
 */
#include <gtest/gtest.h>

#include "vault/vault_files.h"
#include "vault_test_support.h"

namespace quarvel {
namespace {

using testing::RecordingFs;
using testing::TempVault;

Shortcut legacy(const std::string& id, const std::string& name, const std::string& category,
                std::vector<std::string> step_ids = {}) {
  Shortcut s;
  s.id = id;
  s.name = name;
  s.icon = "bolt";
  s.color = "green";
  s.category = category;
  // An actions_count of 42 matches no step list. The import hands it back as the file says, and a
  // reload from .qv files recomputes it from the steps.
  s.actions_count = 42;
  for (const auto& step_id : step_ids) {
    ShortcutStep step;
    step.id = step_id;
    step.type = "text";
    step.title = "T " + step_id;
    step.value = "v " + step_id;
    s.steps.push_back(step);
  }
  return s;
}

std::string legacy_json(const std::vector<Shortcut>& list) {
  std::string out;
  write_shortcuts_pretty(list, out);
  return out;
}

TEST(LegacyImport, RefusedTextsImportNothing) {
  const std::string valid = R"({"id":"a","name":"A","icon":"","color":"","actionsCount":0,)"
                            R"("description":null,"category":"Work","steps":[]})";
  // Each text is refused whole. This covers blank text, a non-array, a trailing comma, trailing
  // text, an unclosed array, an entry missing steps, an entry whose name appears twice, and an
  // array of a string instead of shortcuts.
  const std::string rows[] = {
      "",
      "   \n",
      "{}",
      R"({"id":"a"})",
      "\xef\xbb\xbf[]",
      "[" + valid + ",]",
      "[" + valid + "] x",
      "[" + valid,
      "[" + valid +
          R"(,{"id":"b","name":"B","icon":"","color":"","actionsCount":0,"description":null,"category":"Work"}])",
      "[" + valid + "," + valid.substr(0, valid.size() - 1) + R"(,"name":"again"}])",
      "[\"caf\xe9\"]",
  };
  for (const std::string& text : rows) {
    TempVault v;
    v.write("shortcuts.json", text);
    EXPECT_TRUE(load_vault_shortcuts_at(v.path()).empty()) << text;
    // Nothing is written, and the legacy file keeps its exact bytes.
    EXPECT_EQ(v.files(), (std::vector<std::string>{"shortcuts.json"})) << text;
    EXPECT_EQ(v.read("shortcuts.json"), text);
  }
}

TEST(LegacyImport, EmptyArrayWritesNothing) {
  TempVault v;
  v.write("shortcuts.json", " [ ] \n");
  RecordingFs fs;
  // An empty array imports zero shortcuts and performs no writes.
  EXPECT_TRUE(load_vault_shortcuts_at(v.path(), fs).empty());
  EXPECT_TRUE(fs.writes.empty());
  EXPECT_EQ(v.files(), (std::vector<std::string>{"shortcuts.json"}));
}

TEST(LegacyImport, ImportsAsTheFileSaysThenLoadsAsTheFilesSay) {
  TempVault v;
  const std::vector<Shortcut> list = {legacy("w", "Work One", "Work", {"a", "b"}),
                                      legacy("s", "Starter", "  ", {"x"})};
  const std::string text = legacy_json(list);
  v.write("shortcuts.json", text);

  auto imported = load_vault_shortcuts_at(v.path());
  // The import returns the list exactly as the file says, blank category and 42 included.
  EXPECT_EQ(imported, list);
  EXPECT_EQ(v.files(), (std::vector<std::string>{"Starter Shortcuts/starter.qv", "Work/work-one.qv",
                                                 "shortcuts.json"}));
  EXPECT_EQ(v.read("shortcuts.json"), text);

  // The second load reads the .qv files instead. The blank category now reads as Starter
  // Shortcuts, step ids a and b are renumbered step-1 and step-2, and actions_count is 2, the
  // number of steps.
  auto loaded = load_vault_shortcuts_at(v.path());
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].category, "Starter Shortcuts");
  EXPECT_EQ(loaded[1].category, "Work");
  EXPECT_EQ(loaded[1].steps[0].id, "step-1");
  EXPECT_EQ(loaded[1].steps[1].id, "step-2");
  EXPECT_EQ(loaded[1].actions_count, 2u);

  // Once every shortcut is deleted, the legacy file comes back.
  ASSERT_TRUE(write_vault_shortcuts(v.path(), {}).has_value());
  // Saving an empty list removes the .qv files. shortcuts.json is still there, so the next load
  // imports it again.
  EXPECT_EQ(load_vault_shortcuts_at(v.path()), list);
}

TEST(LegacyImport, RunsWhenNoShortcutFileLoads) {
  TempVault v;
  // A .qv file that fails to parse does not count as loaded, so the import runs and leaves that
  // file byte for byte as it was.
  v.write("Work/broken.qv", "name: [\n");
  v.write("shortcuts.json", legacy_json({legacy("a", "A", "Work")}));
  auto imported = load_vault_shortcuts_at(v.path());
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(v.read("Work/broken.qv"), "name: [\n");
  EXPECT_EQ(v.files(), (std::vector<std::string>{"Work/a.qv", "Work/broken.qv", "shortcuts.json"}));
}

TEST(LegacyImport, DoesNotRunWhileAShortcutFileLoads) {
  TempVault v;
  v.write("x.qv", "name: X\n");
  v.write("shortcuts.json", legacy_json({legacy("a", "A", "Work")}));
  auto loaded = load_vault_shortcuts_at(v.path());
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].name, "X");
  // x.qv loads, so the import never runs and no Work folder is created.
  EXPECT_FALSE(v.exists("Work"));
}

// A refused category used to stop the writer part-way; the files it wrote
// then kept every later load from importing the rest.
TEST(LegacyImport, ARefusedCategoryWritesNothingAtAll) {
  // Each bad category refuses the whole import: a name starting with a dot, a slash, or an
  // embedded NUL. This holds even though a valid shortcut comes before it in the list.
  for (const std::string& bad : {std::string(".git"), std::string("a/b"), std::string("x\0y", 3)}) {
    TempVault v;
    v.write("shortcuts.json",
            legacy_json({legacy("a", "A", "Work"), legacy("b", "B", bad), legacy("c", "C", "")}));
    RecordingFs fs;
    EXPECT_TRUE(load_vault_shortcuts_at(v.path(), fs).empty());
    EXPECT_TRUE(fs.writes.empty());
    EXPECT_EQ(v.files(), (std::vector<std::string>{"shortcuts.json"}));
  }
}

TEST(LegacyImport, FailedWriteGivesNothing) {
  TempVault v;
  v.write("shortcuts.json", legacy_json({legacy("a", "A", "Work"), legacy("b", "B", "Home")}));
  RecordingFs fs;
  // Only the write of b.qv fails. Work/a.qv, written before it, stays on disk, yet the load still
  // returns no shortcuts.
  fs.fail_write = [](const std::filesystem::path& p) {
    return p.filename() == "b.qv" ? std::error_code(EIO, std::system_category())
                                  : std::error_code();
  };
  EXPECT_TRUE(load_vault_shortcuts_at(v.path(), fs).empty());
  EXPECT_TRUE(v.exists("Work/a.qv"));
}

}  // namespace
}  // namespace quarvel
