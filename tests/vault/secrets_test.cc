/*
 * Tests the secure variable store: load_secure_variables reads secrets.json and opens sealed
 * values with the key file, store_secure_variables applies a list of inputs to what is stored and
 * writes the result sealed, and the mask functions list names without values. SecretsTest places
 * the data folder and key file under one temporary root. The save tests cover the merge rule, file
 * permissions and layout, plain values from before, damaged values and keys, the size limit and
 * blocked folders, and a canary check shows no clear value reaches a file or an answer. The last
 * tests cover the default key location, masked order and JSON, and input JSON forms.
 */
#include "vault/secrets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "vault/app_state_test_support.h"
#include "vault/data_dir.h"
#include "vault/secret_box.h"

namespace quarvel {
namespace {

using testing::file_mode;
using testing::file_text;
using testing::files_under;
using testing::put_file;
using testing::TempDir;
using Map = std::map<std::string, std::string>;

// Copying into a std::map makes comparisons independent of the iteration order of SecureVariables.
Map sorted(const SecureVariables& variables) {
  return Map(variables.begin(), variables.end());
}

// A data folder and a key file of their own, both below one temporary root.
class SecretsTest : public ::testing::Test {
 protected:
  std::filesystem::path data() const { return root_.path() / "config" / "quarvel"; }
  std::filesystem::path key() const { return root_.path() / "share" / "quarvel" / "secret.key"; }
  std::filesystem::path file() const { return data() / "secrets.json"; }

  // Both helpers pass key() explicitly, so the default key location is not touched; only the
  // default-key test below omits it.
  SecureVariables load() const { return load_secure_variables(data(), key()); }
  auto store(const std::vector<SecureVariableInput>& sent) const {
    return store_secure_variables(data(), sent, key());
  }

  TempDir root_;
};

TEST_F(SecretsTest, LoadTable) {
  // A missing or empty file gives an empty set. The whole file gives nothing if a value is not a
  // string, the root is not an object, text follows the JSON, it starts with a byte-order mark or
  // a value is not valid UTF-8; a repeated name keeps the later value. A value with the sealed
  // prefix that cannot be opened is left out alone, while a value without the prefix is read as
  // plain text.
  const std::pair<std::optional<std::string>, Map> rows[] = {
      {std::nullopt, {}},
      {"{}", {}},
      {R"({"A":"x","B":"y z"})", {{"A", "x"}, {"B", "y z"}}},
      {" {\"A\":\"x\"}\n", {{"A", "x"}}},
      {R"({"A":"x","A":"later"})", {{"A", "later"}}},
      {R"({"A":"x","B":5})", {}},
      {R"({"A":null})", {}},
      {R"(["x"])", {}},
      {R"("x")", {}},
      {R"({"A":"x"} trailing)", {}},
      {"\xEF\xBB\xBF{\"A\":\"x\"}", {}},
      {"{\"A\":\"\xff\"}", {}},
      {R"({"A":"qv1:not sealed","B":"plain"})", {{"B", "plain"}}},
      {"", {}},
  };
  for (const auto& [text, expected] : rows) {
    std::filesystem::remove(file());
    if (text) put_file(file(), *text);
    EXPECT_EQ(sorted(load()), expected) << text.value_or("<none>");
  }
  EXPECT_FALSE(std::filesystem::exists(key()));  // reading never creates the key
}

TEST_F(SecretsTest, SaveRule) {
  struct Row {
    const char* name;
    Map stored;
    std::vector<SecureVariableInput> sent;
    std::variant<Map, std::string> expected;  // the new set, or the error text
  };
  // Names are trimmed of Unicode blanks at both ends and then may hold no whitespace or braces;
  // the error quotes the trimmed name. An empty value keeps the stored value or adds nothing, a
  // non-empty value replaces, names not sent are dropped, and the last entry for a trimmed name
  // decides. A sent value followed by an empty one gives the stored value when there is one and
  // the sent value otherwise. One bad name fails the whole save.
  const Row rows[] = {
      {"trimmed name", {}, {{"  API_KEY ", "x"}}, Map{{"API_KEY", "x"}}},
      {"unicode trim", {}, {{"\xC2\xA0KEY\xE3\x80\x80", "x"}}, Map{{"KEY", "x"}}},
      {"empty value keeps", {{"A", "a"}}, {{"A", ""}}, Map{{"A", "a"}}},
      {"empty value, nothing stored", {}, {{"A", ""}}, Map{}},
      {"new value replaces", {{"A", "a"}}, {{"A", "new"}}, Map{{"A", "new"}}},
      {"names not sent are removed", {{"A", "a"}, {"B", "b"}}, {{"B", ""}}, Map{{"B", "b"}}},
      {"empty list removes all", {{"A", "a"}, {"B", "b"}}, {}, Map{}},
      {"blank value is a value", {{"A", "a"}}, {{"A", "  "}}, Map{{"A", "  "}}},
      {"value then empty, stored", {{"A", "a"}}, {{"A", "first"}, {"A", ""}}, Map{{"A", "a"}}},
      {"value then empty, none stored", {}, {{"A", "first"}, {"A", ""}}, Map{{"A", "first"}}},
      {"empty then value", {{"A", "a"}}, {{"A", ""}, {"A", "second"}}, Map{{"A", "second"}}},
      {"trimmed names meet", {}, {{"A", "1"}, {" A", "2"}}, Map{{"A", "2"}}},
      {"blank inside", {{"A", "a"}}, {{"MY KEY", "x"}}, "invalid secure variable name 'MY KEY'"},
      {"tab inside", {}, {{"MY\tKEY", "x"}}, "invalid secure variable name 'MY\tKEY'"},
      {"no-break space inside",
       {},
       {{"A\xC2\xA0"
         "B",
         "x"}},
       "invalid secure variable name 'A\xC2\xA0"
       "B'"},
      {"braces", {{"A", "a"}}, {{" {KEY} ", "x"}}, "invalid secure variable name '{KEY}'"},
      {"one brace", {}, {{"KEY}", "x"}}, "invalid secure variable name 'KEY}'"},
      {"blank name", {{"A", "a"}}, {{"   ", "x"}}, "secure variable name is empty"},
      {"empty name", {}, {{"", ""}}, "secure variable name is empty"},
      {"bad after good",
       {{"A", "a"}},
       {{"B", "b"}, {"bad name", "y"}},
       "invalid secure variable name 'bad name'"},
  };
  for (const auto& row : rows) {
    std::string before = "{";
    for (const auto& [name, value] : row.stored) {
      // The stored set is written as plain JSON, which the loader accepts as unsealed values.
      before += (before.size() > 1 ? ",\"" : "\"") + name + "\":\"" + value + "\"";
    }
    before += "}";
    put_file(file(), before);

    auto result = store(row.sent);
    if (const auto* error = std::get_if<std::string>(&row.expected)) {
      ASSERT_FALSE(result.has_value()) << row.name;
      EXPECT_EQ(result.error(), *error) << row.name;
      // A refused save leaves the file exactly as it was.
      EXPECT_EQ(file_text(file()), before) << row.name;
      continue;
    }
    const auto& expected = std::get<Map>(row.expected);
    ASSERT_TRUE(result.has_value()) << row.name << ": " << result.error();
    EXPECT_EQ(sorted(load()), expected) << row.name;
    std::vector<MaskedSecureVariable> masked;
    // The answer names every resulting variable in sorted order, each with the fixed mask instead
    // of its value.
    for (const auto& [name, value] : expected) masked.push_back({name, "********"});
    EXPECT_EQ(*result, masked) << row.name;
  }
}

TEST_F(SecretsTest, FileIsPrivateIndentedAndProtected) {
  ASSERT_TRUE(store({{"A", "alpha"}, {"B", "beta"}}).has_value());
  EXPECT_EQ(file_mode(file()), 0600u);
  EXPECT_EQ(file_mode(key()), 0600u);
  EXPECT_EQ(file_mode(key().parent_path()), 0700u);

  auto text = file_text(file()).value();
  // Two-space indentation, one entry per line and no final line break, so two entries give exactly
  // three line breaks.
  ASSERT_TRUE(text.starts_with("{\n  \"")) << text;
  EXPECT_TRUE(text.ends_with("\"\n}")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  auto parsed = json::parse(text).value();
  ASSERT_EQ(parsed.size(), 2u);
  for (const auto& [name, value] : parsed.items()) {
    // Every stored value carries the sealed prefix, so none is kept in the clear.
    EXPECT_TRUE(value.get<std::string>().starts_with("qv1:")) << name;
  }

  ASSERT_TRUE(store({}).has_value());
  // An empty set is written as {} with no line break.
  EXPECT_EQ(file_text(file()), "{}");
  // Nothing but the two files stays behind.
  auto files = files_under(root_.path());
  // Sorting makes the comparison independent of directory order; file() comes first because config
  // sorts before share.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector{file(), key()}));
}

TEST_F(SecretsTest, PlainValueIsReadThenProtectedAtTheNextSave) {
  // A plain value from an older file still loads; a save that keeps it with an empty input
  // rewrites it sealed, and the value read back is unchanged.
  put_file(file(), R"({"TOKEN":"plain-token"})");
  EXPECT_EQ(sorted(load()), (Map{{"TOKEN", "plain-token"}}));
  ASSERT_TRUE(store({{"TOKEN", ""}}).has_value());
  EXPECT_EQ(file_text(file())->find("plain-token"), std::string::npos);
  EXPECT_EQ(sorted(load()), (Map{{"TOKEN", "plain-token"}}));
}

TEST_F(SecretsTest, UnreadableValuesAreAbsent) {
  ASSERT_TRUE(store({{"A", "alpha"}, {"B", "beta"}}).has_value());
  auto parsed = json::parse(file_text(file()).value()).value();

  // One value altered: only that one is lost.
  std::string altered = parsed["A"];
  // Changing one character inside the sealed part makes only A fail to open; B still loads.
  altered[10] = altered[10] == 'x' ? 'y' : 'x';
  parsed["A"] = altered;
  put_file(file(), json::to_pretty(parsed));
  EXPECT_EQ(sorted(load()), (Map{{"B", "beta"}}));
  EXPECT_EQ(mask_secure_variables(load()).size(), 1u);

  // Another key: nothing can be read; a save asking to keep drops the name.
  std::filesystem::remove(key());
  ASSERT_TRUE(secret_box::read_or_create_key(key()).has_value());
  EXPECT_TRUE(load().empty());
  ASSERT_TRUE(store({{"B", ""}, {"C", "gamma"}}).has_value());
  EXPECT_EQ(sorted(load()), (Map{{"C", "gamma"}}));

  // No key at all.
  std::filesystem::remove(key());
  // With the key file removed, load gives nothing and must not create a new key.
  EXPECT_TRUE(load().empty());
  EXPECT_FALSE(std::filesystem::exists(key()));
}

TEST_F(SecretsTest, CanaryAppearsInNoFileAndNoAnswer) {
  const std::string canary = "canary-7f3a9c1e-secret";
  // The answer and a fresh masked listing are written out, and every file under the root is
  // searched, for the clear value; it may come back only through load.
  auto answer = store({{"OPENAI_API_KEY", canary}, {"OTHER", "x"}});
  ASSERT_TRUE(answer.has_value());
  std::string listed;
  write_masked_secure_variables(*answer, listed);
  write_masked_secure_variables(mask_secure_variables(load()), listed);
  EXPECT_EQ(listed.find(canary), std::string::npos) << listed;
  for (const auto& path : files_under(root_.path())) {
    EXPECT_EQ(file_text(path)->find(canary), std::string::npos) << path;
  }
  EXPECT_EQ(load().at("OPENAI_API_KEY"), canary);
}

// The reader takes secrets.json up to a size; a save that would write more
// fails and keeps the file, instead of writing one that reads as empty.
TEST_F(SecretsTest, NoFileLargerThanTheReaderTakes) {
  ASSERT_TRUE(store({{"A", "alpha"}}).has_value());
  // Half of kMaxDataFileSize fits with the sealing overhead and the other entry, while a value of
  // the full limit can only give a larger file once sealed and written.
  const std::pair<std::size_t, bool> rows[] = {
      {kMaxDataFileSize / 2, true},
      {kMaxDataFileSize, false},
  };
  for (const auto& [size, stores] : rows) {
    const auto before = file_text(file());
    auto result = store({{"A", ""}, {"BIG", std::string(size, 'b')}});
    if (stores) {
      ASSERT_TRUE(result.has_value()) << size << ": " << result.error();
      EXPECT_EQ(load().at("BIG").size(), size);
      EXPECT_EQ(load().at("A"), "alpha");
      // Dropping BIG again puts each row back to the file holding only A.
      ASSERT_TRUE(store({{"A", ""}}).has_value());
      continue;
    }
    // The refused save reports an OS-style error and leaves the previous file and its values
    // intact.
    ASSERT_FALSE(result.has_value()) << size;
    EXPECT_EQ(result.error(), "File too large (os error 27)");
    EXPECT_EQ(file_text(file()), before);
    EXPECT_EQ(sorted(load()), (Map{{"A", "alpha"}}));
  }
}

TEST_F(SecretsTest, KeyFolderBlocked) {
  // A file where the key folder should be makes key creation fail, and the save stops before
  // secrets.json is touched.
  put_file(root_.path() / "share", "not a folder");
  put_file(file(), R"({"A":"a"})");
  auto result = store({{"A", "new"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("Not a directory (os error 20)"), std::string::npos)
      << result.error();
  EXPECT_EQ(file_text(file()), R"({"A":"a"})");
}

TEST_F(SecretsTest, DataFolderBlocked) {
  // A file where the data folder should be fails the save with a message naming the config
  // directory.
  put_file(root_.path() / "config", "");
  auto result = store({{"A", "x"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to create config directory: Not a directory (os error 20)");
}

// Restores one environment variable at the end of a test.
class ScopedEnv {
 public:
  // Records whether the variable was set so the destructor can unset it rather than set it empty.
  // name_ keeps the pointer, so the name must outlive the object, as string literals do.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SecureVariablesDefaultKey, KeptInTheUserDataFolder) {
  TempDir root;
  // Without an explicit key path the key is created under XDG_DATA_HOME/quarvel, here pointed into
  // the temporary root.
  ScopedEnv data_home("XDG_DATA_HOME", (root.path() / "data").string());
  auto data = root.path() / "config" / "quarvel";
  ASSERT_TRUE(store_secure_variables(data, {{"A", "alpha"}}).has_value());
  EXPECT_EQ(file_mode(root.path() / "data" / "quarvel" / "secret.key"), 0600u);
  EXPECT_EQ(sorted(load_secure_variables(data)), (Map{{"A", "alpha"}}));
  // A copy of secrets.json alone gives nothing away.
  EXPECT_EQ(file_text(data / "secrets.json")->find("alpha"), std::string::npos);
}

TEST(MaskSecureVariables, SortedByBytes) {
  // Sorting is by raw bytes: uppercase before underscore, lowercase after it and a multi-byte
  // UTF-8 name after all ASCII. Every value, even an empty one, gets the same mask.
  SecureVariables variables{{"b", "1"}, {"B", "a much longer value"},
                            {"a", ""},  {"\xC3\xA9", "x"},
                            {"z", "y"}, {"_", "w"}};
  std::vector<std::string> names;
  for (const auto& masked : mask_secure_variables(variables)) {
    EXPECT_EQ(masked.masked_value, "********");
    names.push_back(masked.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"B", "_", "a", "b", "z", "\xC3\xA9"}));
  EXPECT_TRUE(mask_secure_variables({}).empty());
}

TEST(MaskSecureVariables, Json) {
  std::string out;
  // Compact JSON with name and maskedValue keys, and a quote in a name is escaped.
  write_masked_secure_variables({{"A", "********"}, {"B\"", "********"}}, out);
  EXPECT_EQ(out,
            R"([{"name":"A","maskedValue":"********"},{"name":"B\"","maskedValue":"********"}])");
}

TEST(SecureVariableInputJson, Forms) {
  // An input is read from an object with name and value in any order, with other fields ignored,
  // or from a two-element array; each error text for wrong length, wrong type, a missing field or
  // a duplicate field is checked exactly.
  const std::pair<const char*, std::variant<std::pair<std::string, std::string>, std::string>>
      rows[] = {
          {R"({"name":"A","value":"x"})", std::pair<std::string, std::string>{"A", "x"}},
          {R"({"value":"x","other":[1],"name":"A"})",
           std::pair<std::string, std::string>{"A", "x"}},
          {R"(["A",""])", std::pair<std::string, std::string>{"A", ""}},
          {R"(["A"])", "invalid length 1, expected struct SecureVariableInput with 2 elements"},
          {R"(["A","x","y"])", "trailing characters"},
          {"5", "invalid type: integer `5`, expected struct SecureVariableInput"},
          {R"({"name":"A"})", "missing field `value`"},
          {R"({"name":"A","name":"B","value":"x"})", "duplicate field `name`"},
          {R"({"name":1,"value":"x"})", "invalid type: integer `1`, expected a string"},
      };
  for (const auto& [text, expected] : rows) {
    auto result = json::read_all<SecureVariableInput>(text, read_secure_variable_input_json);
    if (const auto* error = std::get_if<std::string>(&expected)) {
      ASSERT_FALSE(result.has_value()) << text;
      EXPECT_EQ(result.error().description, *error) << text;
    } else {
      ASSERT_TRUE(result.has_value()) << text << ": " << result.error().to_string();
      EXPECT_EQ(result->name, std::get<0>(expected).first);
      EXPECT_EQ(result->value, std::get<0>(expected).second);
    }
  }
}

}  // namespace
}  // namespace quarvel
