// Temporary folders and file helpers for the state, settings and secrets tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quarvel::testing {

/// A fresh folder, removed with everything in it at the end.
class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in place, which is why it gets tmpl.data(). On failure the test is
  // marked failed, but the unfilled template is still stored.
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarvel-state-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  // Copying is deleted so that two objects never remove the same folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Parent folders are created first. Truncation makes a shorter text fully replace a longer one,
// and binary mode keeps every byte, NULs included.
inline void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Returns nullopt when the file can't be opened, so a missing file is told apart from an empty
// one.
inline std::optional<std::string> file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives 0 when stat fails. The mask keeps the permission, setuid, setgid and sticky bits and drops
// the file-type bits, so 0600 compares directly.
inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

/// Every regular file below `root`, hidden ones included.
inline std::vector<std::filesystem::path> files_under(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With the error_code overloads, a missing root yields an empty list instead of throwing, and
  // the walk stops at the first error.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  return files;
}

}  // namespace quarvel::testing
