/*
 * Checks how create_app_state finds the vault folder from settings.json in a data folder, and how
 * the settings text is read and written. When settings.json is missing, unreadable or malformed,
 * the vault folder falls back to the data folder itself. The table test builds a fresh folder per
 * row and checks both paths, plus the starting cache and watcher. The writer tests pin the exact
 * pretty text and show that a rewrite replaces the file with no extra files left. They also pin
 * the error texts for bad UTF-8, a blocked parent and a directory in the file's place.
 */
#include "vault/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "vault/app_state.h"
#include "vault/app_state_test_support.h"

namespace quarvel {
namespace {

using testing::file_text;
using testing::files_under;
using testing::put_file;
using testing::TempDir;

// Where the vault ends up for each settings.json; nullopt: no file, and an
// expectation of nullopt: the data folder itself.
TEST(CreateAppState, VaultFromSettings) {
  struct Row {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> vault;
  };
  // Accepted forms are an object with a string vaultDir or a one-element array. The string is kept
  // byte for byte once JSON escapes are decoded, even when it is relative, empty or padded. Every
  // other shape, a duplicate key, a byte-order mark, trailing text or a decoded NUL falls back to
  // the data folder.
  const Row rows[] = {
      {"missing", std::nullopt, std::nullopt},
      {"object", R"({"vaultDir":"/v/x"})", "/v/x"},
      {"indented as written", "{\n  \"vaultDir\": \"/v/x\"\n}", "/v/x"},
      {"white space around", " \n{\"vaultDir\":\"/v\"}\n\t ", "/v"},
      {"other keys passed over", R"({"theme":"dark","vaultDir":"/v","n":[1,{}]})", "/v"},
      {"array form", R"(["/v/arr"])", "/v/arr"},
      {"escapes", R"({"vaultDir":"C:\\Users\\me \"q\" \u00e9"})", "C:\\Users\\me \"q\" \xc3\xa9"},
      {"relative kept", R"({"vaultDir":"rel/vault"})", "rel/vault"},
      {"empty kept", R"({"vaultDir":""})", ""},
      {"not trimmed", R"({"vaultDir":" /v "})", " /v "},
      {"null", R"({"vaultDir":null})", std::nullopt},
      {"number", R"({"vaultDir":5})", std::nullopt},
      {"key missing", R"({"vault":"/v"})", std::nullopt},
      {"duplicate key", R"({"vaultDir":"/a","vaultDir":"/b"})", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"vaultDir\":\"/v\"}", std::nullopt},
      {"trailing text", R"({"vaultDir":"/v"} x)", std::nullopt},
      {"second document", R"({"vaultDir":"/v"}{})", std::nullopt},
      {"empty array", "[]", std::nullopt},
      {"array too long", R"(["/v","/w"])", std::nullopt},
      {"string alone", R"("/v")", std::nullopt},
      {"empty file", "", std::nullopt},
      {"invalid JSON", R"({"vaultDir":"/v")", std::nullopt},
      {"not UTF-8", "{\"vaultDir\":\"/v\xff\"}", std::nullopt},
      {"NUL inside the path", R"({"vaultDir":"/v\u0000/etc"})", std::nullopt},
  };
  for (const auto& row : rows) {
    // A new TempDir per row keeps one row's settings.json from reaching the next. The missing row
    // also passes a data folder that this loop never creates.
    TempDir dir;
    auto data = dir.path() / "quarvel";
    if (row.file) put_file(data / "settings.json", *row.file);
    AppState state = create_app_state(data);
    // data_dir is the path passed in, whatever the settings outcome.
    EXPECT_EQ(state.data_dir, data) << row.name;
    EXPECT_EQ(current_vault_dir(state), row.vault ? std::filesystem::path(*row.vault) : data)
        << row.name;
    // A new state starts with an empty shortcut cache and no vault watcher, in every row.
    EXPECT_TRUE(state.shortcut_cache.lock()->empty());
    EXPECT_EQ(*state.vault_watcher.lock(), nullptr);
  }
}

// A directory and a FIFO at the settings path both fall back to the data folder. Opening the FIFO
// for a blocking read would leave this test hanging.
TEST(CreateAppState, SettingsThatAreNoFile) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "settings.json");
  EXPECT_EQ(current_vault_dir(create_app_state(dir.path())), dir.path());
  // The directory is empty, so remove frees the name for mkfifo.
  std::filesystem::remove(dir.path() / "settings.json");
  ASSERT_EQ(::mkfifo((dir.path() / "settings.json").c_str(), 0600), 0);
  EXPECT_EQ(current_vault_dir(create_app_state(dir.path())), dir.path());
}

// Parents of a missing data folder are not created as a side effect of building the state.
TEST(CreateAppState, CreatesNothing) {
  TempDir dir;
  auto data = dir.path() / "missing" / "quarvel";
  AppState state = create_app_state(data);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(ReadVaultSettings, ErrorTexts) {
  const std::pair<const char*, const char*> rows[] = {
      {"[]", "invalid length 0, expected struct VaultSettings with 1 element"},
      {"5", "invalid type: integer `5`, expected struct VaultSettings"},
      {"{}", "missing field `vaultDir`"},
      {R"({"vaultDir":"a","vaultDir":"b"})", "duplicate field `vaultDir`"},
      {R"({"vaultDir":null})", "invalid type: unit value, expected a string"},
  };
  for (const auto& [text, description] : rows) {
    auto result = read_vault_settings_text(text);
    ASSERT_FALSE(result.has_value()) << text;
    // rfind at position 0 only checks that the error begins with the expected text, so anything
    // appended after it is ignored.
    EXPECT_EQ(result.error().rfind(description, 0), 0u) << result.error();
  }
}

TEST(WriteVaultSettings, ExactTextAndRoundTrip) {
  TempDir dir;
  auto data = dir.path() / "a" / "quarvel";
  // The write creates the missing a/quarvel parents. The expected text uses two-space indentation
  // with no trailing newline, and the quote and backslash in the path come out escaped.
  ASSERT_TRUE(write_vault_settings(data, "/home/u/My \"Vault\"\\x").has_value());
  EXPECT_EQ(file_text(data / "settings.json"),
            "{\n  \"vaultDir\": \"/home/u/My \\\"Vault\\\"\\\\x\"\n}");
  EXPECT_EQ(current_vault_dir(create_app_state(data)), "/home/u/My \"Vault\"\\x");

  ASSERT_TRUE(write_vault_settings(data, "/other").has_value());
  EXPECT_EQ(current_vault_dir(create_app_state(data)), "/other");
  // The second write replaces the first and leaves no temporary or backup file beside
  // settings.json.
  EXPECT_EQ(files_under(dir.path()), std::vector{data / "settings.json"});
}

TEST(WriteVaultSettings, Failures) {
  TempDir dir;
  auto data = dir.path() / "quarvel";
  ASSERT_TRUE(write_vault_settings(data, "/before").has_value());

  // Bytes that are not UTF-8 are refused, and the earlier /before setting stays in force.
  auto invalid = write_vault_settings(data, "/v/\xff\xfe");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(current_vault_dir(create_app_state(data)), "/before");

  put_file(dir.path() / "file", "");
  // A regular file where a parent folder must go gives errno 20 behind the create-directory
  // prefix.
  auto blocked = write_vault_settings(dir.path() / "file" / "quarvel", "/v");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "Failed to create config directory: Not a directory (os error 20)");

  std::filesystem::create_directories(dir.path() / "d" / "settings.json" / "x");
  // settings.json is a non-empty directory here, so the write fails with errno 21 and no prefix.
  auto in_the_way = write_vault_settings(dir.path() / "d", "/v");
  ASSERT_FALSE(in_the_way.has_value());
  EXPECT_EQ(in_the_way.error(), "Is a directory (os error 21)");
}

TEST(WriteVaultInfo, Compact) {
  std::string out;
  // Compact form has no spaces and puts vaultDir first, and the angle-bracket placeholders are
  // written literally.
  write_vault_info({"C:\\v \"x\"", "/v/<Folder>/<shortcut>.qv"}, out);
  EXPECT_EQ(out, R"({"vaultDir":"C:\\v \"x\"","shortcutsPath":"/v/<Folder>/<shortcut>.qv"})");
}

}  // namespace
}  // namespace quarvel
