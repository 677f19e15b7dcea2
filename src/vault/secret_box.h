// Protection of secure-variable values at rest: a per-user key kept apart
// from secrets.json, and authenticated encryption of each value with it.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::secret_box {

/// Marks a protected value: "qv1:" + base64(nonce ‖ ciphertext).
inline constexpr std::string_view kProtectedPrefix = "qv1:";
inline constexpr std::size_t kKeySize = 32;

/// A 32-byte key, wiped from memory when dropped.
class Key {
 public:
  Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  Key(Key&& other) noexcept;
  Key& operator=(Key&& other) noexcept;
  ~Key();

  [[nodiscard]] const unsigned char* data() const { return bytes_.data(); }
  [[nodiscard]] unsigned char* data() { return bytes_.data(); }

 private:
  std::array<unsigned char, kKeySize> bytes_{};
};

/// Reads the key file. Absent, unreadable, not a regular file or not exactly
/// 32 bytes: an error text.
std::expected<Key, std::string> read_key(const std::filesystem::path& key_file);

/// Reads the key file, first creating it (with its parent folders, mode 0700)
/// when it is absent: 32 random bytes, mode 0600, created exclusively so that
/// two processes racing to create it end up with the same key.
std::expected<Key, std::string> read_or_create_key(const std::filesystem::path& key_file);

[[nodiscard]] bool is_protected(std::string_view stored);

/// The protected form of `plain`; a fresh random nonce every call.
[[nodiscard]] std::string protect(const Key& key, std::string_view plain);

/// The plain value of a protected form; none when it is malformed, was made
/// with another key or was altered.
[[nodiscard]] std::optional<std::string> unprotect(const Key& key, std::string_view stored);

}  // namespace quarvel::secret_box
