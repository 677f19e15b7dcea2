/*
 * Keeps secure variables in secrets.json as a JSON object that maps each name to a protected text.
 * Loading reads that object and keeps plain values as they are. Protected values are decrypted
 * with the key, which is read at most once and only when one is met. Storing merges the sent
 * inputs with the loaded values and checks the names. It then protects every value with a key that
 * is created if needed, replaces the file at mode 0600 and answers the masked set sorted by name.
 */
#include "vault/secrets.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

#include "base/os_error.h"
#include "base/unicode.h"
#include "vault/data_dir.h"
#include "vault/secret_box.h"

namespace quarvel {
namespace {

// The index order matches the callback below: 0 is name, 1 is value.
constexpr std::array<std::string_view, 2> kInputFields = {"name", "value"};

std::filesystem::path secrets_file(const std::filesystem::path& data_dir) {
  return data_dir / "secrets.json";
}

// Any failure (missing file, bad UTF-8, not a string map, trailing content) gives nothing, which
// the callers treat as no variables.
std::optional<json::StringMap> read_stored_map(const std::filesystem::path& data_dir) {
  auto text = read_data_file(secrets_file(data_dir));
  if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
  json::Reader reader{std::string_view(*text)};
  auto map = reader.read_string_map();
  if (!map || !reader.finish()) return std::nullopt;
  return std::move(*map);
}

// White space is checked per decoded code point, so non-ASCII spaces are refused as well. Example:
// "api key" and "{token}" both fail.
std::expected<void, std::string> check_name(std::string_view name) {
  if (name.empty()) return std::unexpected(std::string("secure variable name is empty"));
  bool bad = name.find_first_of("{}") != std::string_view::npos;
  for (char32_t c : unicode::decode(name)) bad = bad || unicode::is_white_space(c);
  if (bad) return std::unexpected("invalid secure variable name '" + std::string(name) + "'");
  return {};
}

}  // namespace

json::Result<SecureVariableInput> read_secure_variable_input_json(json::Reader& reader) {
  static const json::Reader::RecordSpec spec{"SecureVariableInput", kInputFields, 0b11, 2};
  SecureVariableInput input;
  auto r = reader.read_record(spec, [&](std::size_t field) -> json::Result<void> {
    auto text = reader.read_string();
    if (!text) return std::unexpected(text.error());
    (field == 0 ? input.name : input.value) = std::move(*text);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return input;
}

void write_masked_secure_variable(const MaskedSecureVariable& variable, json::Writer& writer) {
  writer.begin_object();
  writer.key("name");
  writer.string(variable.name);
  writer.key("maskedValue");
  writer.string(variable.masked_value);
  writer.end_object();
}

void write_masked_secure_variables(const std::vector<MaskedSecureVariable>& variables,
                                   std::string& out) {
  json::Writer writer(out, false);
  writer.begin_array();
  for (const auto& variable : variables) write_masked_secure_variable(variable, writer);
  writer.end_array();
}

SecureVariables load_secure_variables(const std::filesystem::path& data_dir) {
  return load_secure_variables(data_dir, default_secret_key_path());
}

SecureVariables load_secure_variables(const std::filesystem::path& data_dir,
                                      const std::filesystem::path& key_file) {
  auto stored = read_stored_map(data_dir);
  if (!stored) return {};
  SecureVariables variables;
  // An empty optional means the key has not been read yet. A failed read is kept, so each later
  // protected value is skipped while plain values stay.
  std::optional<std::expected<secret_box::Key, std::string>> key;  // read once, when needed
  for (auto& [name, value] : *stored) {
    if (!secret_box::is_protected(value)) {
      variables.emplace(name, std::move(value));
      continue;
    }
    if (!key) key = secret_box::read_key(key_file);
    if (!*key) continue;
    if (auto plain = secret_box::unprotect(**key, value))
      variables.emplace(name, std::move(*plain));
  }
  return variables;
}

std::vector<MaskedSecureVariable> mask_secure_variables(const SecureVariables& variables) {
  std::vector<std::string> names;
  names.reserve(variables.size());
  for (const auto& entry : variables) names.push_back(entry.first);
  std::sort(names.begin(), names.end());  // char_traits<char> compares as unsigned bytes
  std::vector<MaskedSecureVariable> masked;
  masked.reserve(names.size());
  for (auto& name : names) masked.push_back({std::move(name), std::string(kMaskedValue)});
  return masked;
}

std::expected<std::vector<MaskedSecureVariable>, std::string> store_secure_variables(
    const std::filesystem::path& data_dir, const std::vector<SecureVariableInput>& sent) {
  return store_secure_variables(data_dir, sent, default_secret_key_path());
}

std::expected<std::vector<MaskedSecureVariable>, std::string> store_secure_variables(
    const std::filesystem::path& data_dir, const std::vector<SecureVariableInput>& sent,
    const std::filesystem::path& key_file) {
  // Loaded with the same key file. A value that could not be unprotected is missing here, so
  // sending its name with an empty value drops it.
  SecureVariables stored = load_secure_variables(data_dir, key_file);
  SecureVariables next;
  for (const auto& entry : sent) {
    // Names are trimmed before the check and before use as keys. Example: " token " and "token"
    // become the same entry, and the later one wins.
    std::string name(unicode::trim(entry.name));
    if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
    // An empty value with no stored value under that name adds nothing.
    if (!entry.value.empty()) {
      next.insert_or_assign(name, entry.value);
    } else if (auto it = stored.find(name); it != stored.end()) {
      next.insert_or_assign(name, it->second);
    }
  }

  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return std::unexpected("Failed to create config directory: " + os_error_text(ec));

  std::string text;
  {
    std::optional<secret_box::Key> key;
    // With nothing to store, the key file is neither read nor created, and the loop below never
    // uses the key.
    if (!next.empty()) {
      auto read = secret_box::read_or_create_key(key_file);
      if (!read) return std::unexpected(read.error());
      key = std::move(*read);
    }
    json::Writer writer(text, true);
    writer.begin_object();
    for (const auto& [name, value] : next) {
      writer.key(name);
      // A fresh nonce on each call means the file's bytes change on every save, even when no value
      // changed.
      writer.string(secret_box::protect(*key, value));
    }
    writer.end_object();
  }
  // A file the reader refuses reads as no variables at all, and the next
  // save would then drop every stored one.
  if (text.size() > kMaxDataFileSize) return std::unexpected(os_error_text(EFBIG));
  // The file is written at mode 0600.
  if (auto written = replace_file(secrets_file(data_dir), text, 0600); !written) {
    return std::unexpected(written.error());
  }
  return mask_secure_variables(next);
}

}  // namespace quarvel
