// The user's secure variables (API keys and other secrets a step names),
// kept in secrets.json in the data folder with every value protected.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace quarvel {

/// Name to plain value; no order.
using SecureVariables = json::StringMap;

inline constexpr std::string_view kMaskedValue = "********";

/// One secure variable as the page sends it for saving; an empty value asks
/// to keep the stored one.
struct SecureVariableInput {
  std::string name;
  std::string value;
};

/// One secure variable as the page sees it: never its value.
struct MaskedSecureVariable {
  std::string name;
  std::string masked_value;  // "maskedValue", always kMaskedValue

  bool operator==(const MaskedSecureVariable&) const = default;
};

/// An object with "name" and "value" (both strings, other keys skipped) or a
/// two-element array, as "struct SecureVariableInput".
json::Result<SecureVariableInput> read_secure_variable_input_json(json::Reader& reader);

/// {"name":...,"maskedValue":...} through `writer`.
void write_masked_secure_variable(const MaskedSecureVariable& variable, json::Writer& writer);
/// A compact JSON array of them.
void write_masked_secure_variables(const std::vector<MaskedSecureVariable>& variables,
                                   std::string& out);

/// The stored secure variables, read anew. A missing, unreadable or invalid
/// file gives the empty map; a protected value that cannot be unprotected
/// (another key, altered) is left out; a plain value is taken as it is.
/// Never fails and creates nothing. The key is read from `key_file`, by
/// default the user's key file.
[[nodiscard]] SecureVariables load_secure_variables(const std::filesystem::path& data_dir);
[[nodiscard]] SecureVariables load_secure_variables(const std::filesystem::path& data_dir,
                                                    const std::filesystem::path& key_file);

/// One record per name, sorted by name in byte order.
[[nodiscard]] std::vector<MaskedSecureVariable> mask_secure_variables(
    const SecureVariables& variables);

/// Replaces the stored set with `sent`: names trimmed, an empty value keeps
/// the stored value of its name, names not sent are removed. Fails, writing
/// nothing, with "secure variable name is empty" or "invalid secure variable
/// name '<name>'" (white space, "{" or "}" inside); then with "Failed to
/// create config directory: ...", a key-file failure or the system's message
/// of a failed write, the former file staying whole. Answers the masked new
/// set.
std::expected<std::vector<MaskedSecureVariable>, std::string> store_secure_variables(
    const std::filesystem::path& data_dir, const std::vector<SecureVariableInput>& sent);
std::expected<std::vector<MaskedSecureVariable>, std::string> store_secure_variables(
    const std::filesystem::path& data_dir, const std::vector<SecureVariableInput>& sent,
    const std::filesystem::path& key_file);

}  // namespace quarvel
