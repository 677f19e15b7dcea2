/*
 * Tests secret_box: protect seals a value under a key read from or created at a key file,
 * unprotect opens only what that key sealed, and is_protected recognises the sealed form. make_key
 * gives each test a key file of its own below a TempDir. The key-file tests check that reading
 * never creates a file, that creation happens once with owner-only permissions, and that a damaged
 * or wrong-kind key file is reported and left as it is.
 */
#include "vault/secret_box.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "vault/app_state_test_support.h"

namespace quarvel::secret_box {
namespace {

using testing::file_mode;
using testing::put_file;
using testing::TempDir;

// Each name gets its own subfolder, so different names give separate key files and separate keys.
Key make_key(const TempDir& dir, const char* name) {
  auto key = read_or_create_key(dir.path() / name / "secret.key");
  EXPECT_TRUE(key.has_value()) << key.error();
  return std::move(*key);
}

TEST(SecretBox, RoundTrip) {
  TempDir dir;
  Key key = make_key(dir, "k");
  // Values include empty, non-ASCII, an embedded NUL and a 0xff byte, and a large value, so
  // sealing must be byte-exact and not depend on valid text.
  const std::string values[] = {"", "sk-test-123", "grüße ✓", std::string("a\0b\xff", 4),
                                std::string(100000, 'v')};
  for (const auto& value : values) {
    std::string stored = protect(key, value);
    EXPECT_TRUE(is_protected(stored));
    // The plain value must not appear in the stored text; the empty value is found in every
    // string, so a control byte is searched for instead.
    EXPECT_EQ(stored.find(value.empty() ? "\x01" : value), std::string::npos);
    EXPECT_EQ(unprotect(key, stored), value);
  }
  EXPECT_NE(protect(key, "same"), protect(key, "same"));  // fresh nonce each time
}

TEST(SecretBox, RefusesWhatItDidNotSeal) {
  TempDir dir;
  Key key = make_key(dir, "k");
  Key other = make_key(dir, "other");
  std::string stored = protect(key, "secret value");
  // A different key must fail to open the sealed text and give nullopt.
  EXPECT_EQ(unprotect(other, stored), std::nullopt);

  // Refused forms: no prefix, the prefix alone or with invalid or too-short content, a cut or
  // extended sealed text, and the prefix in upper case, so the prefix match is case-sensitive.
  const std::string refused[] = {
      "plain",
      "qv1:",
      "qv1:!!!!",
      "qv1:AAAA",
      stored.substr(0, stored.size() - 4),
      stored + "AAAA",
      "QV1:" + stored.substr(4),
  };
  for (const auto& text : refused) EXPECT_EQ(unprotect(key, text), std::nullopt) << text;

  // Any altered character of the sealed part is noticed.
  for (std::size_t i = kProtectedPrefix.size(); i + 4 < stored.size(); i += 3) {
    std::string altered = stored;
    altered[i] = altered[i] == 'A' ? 'B' : 'A';
    EXPECT_EQ(unprotect(key, altered), std::nullopt) << i;
  }
}

TEST(SecretKeyFile, CreatedOncePrivately) {
  TempDir dir;
  // The key's parent folders do not exist yet, so creating the key must also create them.
  auto path = dir.path() / "share" / "quarvel" / "secret.key";
  EXPECT_FALSE(read_key(path).has_value());
  EXPECT_FALSE(std::filesystem::exists(path));  // reading creates nothing

  auto first = read_or_create_key(path);
  ASSERT_TRUE(first.has_value()) << first.error();
  // Mode 0600 on the file and 0700 on its folder give access to the owner alone; the file holds
  // exactly kKeySize bytes.
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_EQ(file_mode(path.parent_path()), 0700u);
  EXPECT_EQ(std::filesystem::file_size(path), kKeySize);

  // A second call reads the existing key instead of making a new one, and leaves no other file
  // beside it.
  auto again = read_or_create_key(path);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(std::memcmp(first->data(), again->data(), kKeySize), 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(SecretKeyFile, DamagedKeyIsNeverReplaced) {
  TempDir dir;
  auto path = dir.path() / "secret.key";
  // A short file is reported and left unchanged, since writing a fresh key over it would leave
  // values sealed under the old key unopenable.
  put_file(path, "short");
  auto key = read_or_create_key(path);
  ASSERT_FALSE(key.has_value());
  EXPECT_NE(key.error().find("not a 32-byte key file"), std::string::npos) << key.error();
  EXPECT_EQ(testing::file_text(path), "short");

  std::filesystem::remove(path);
  // A folder at the key path must also be refused by read_key.
  std::filesystem::create_directory(path);
  EXPECT_FALSE(read_key(path).has_value());
}

}  // namespace
}  // namespace quarvel::secret_box
