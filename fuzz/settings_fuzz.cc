// settings.json: the record reader, and the text the program writes for a
// vault folder reading back as that folder.
#include <string>

#include "base/unicode.h"
#include "fuzz_check.h"
#include "vault/settings.h"

using namespace quarvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  auto settings = read_vault_settings_text(text);
  if (settings && unicode::is_valid_utf8(settings->vault_dir)) {
    auto again = read_vault_settings_text(vault_settings_text(settings->vault_dir));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *settings);
  }

  // Any text as a vault folder: what is written reads back as it.
  if (unicode::is_valid_utf8(text)) {
    const std::string written = vault_settings_text(text);
    auto back = read_vault_settings_text(written);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->vault_dir == text);
    std::string info;
    write_vault_info({std::string(text), std::string(text)}, info);
    FUZZ_CHECK(json::parse(info).has_value());
  }
  return 0;
}
