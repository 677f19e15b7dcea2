// secrets.json and its protected values. The text is loaded as the stored
// file of a temporary data folder; it is also taken as one protected value,
// and as the plain value that a protect / unprotect round trip must give
// back. The key is fixed, so a crash replays the same way.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.h"
#include "vault/secret_box.h"
#include "vault/secrets.h"

using namespace quarvel;

namespace {

struct Folder {
  std::filesystem::path data;
  std::filesystem::path key_file;

  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-fuzz-secrets-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    data = std::filesystem::path(pattern) / "data";
    key_file = std::filesystem::path(pattern) / "secret.key";
    std::filesystem::create_directories(data);
    std::ofstream(key_file, std::ios::binary) << std::string(secret_box::kKeySize, '\x5a');
    std::atexit([] { std::filesystem::remove_all(folder().data.parent_path()); });
  }
  // Never destroyed: the exit handler above still reads it.
  static const Folder& folder() {
    static const Folder* instance = new Folder;
    return *instance;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const Folder& folder = Folder::folder();
  auto key = secret_box::read_key(folder.key_file);
  FUZZ_CHECK(key.has_value());

  {
    std::ofstream(folder.data / "secrets.json", std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
    const SecureVariables loaded = load_secure_variables(folder.data, folder.key_file);
    const auto masked = mask_secure_variables(loaded);
    FUZZ_CHECK(masked.size() == loaded.size());
    for (const auto& m : masked) FUZZ_CHECK(m.masked_value == kMaskedValue);
  }

  (void)secret_box::unprotect(*key, text);
  const std::string sealed = secret_box::protect(*key, text);
  FUZZ_CHECK(secret_box::is_protected(sealed));
  FUZZ_CHECK(sealed.find(text) == std::string::npos || text.size() < 12);
  auto opened = secret_box::unprotect(*key, sealed);
  FUZZ_CHECK(opened.has_value() && *opened == text);

  {
    json::Reader reader(text);
    (void)read_secure_variable_input_json(reader);
  }
  return 0;
}
