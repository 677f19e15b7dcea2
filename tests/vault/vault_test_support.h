// Temporary vaults and a recording file-system seam for the vault tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "vault/vault_files_fs.h"

namespace quarvel::testing {

// TempVault: mkdtemp makes a fresh directory under the system temp path, and the vault is its
// "vault" child. That child is not created here, so it exists only once something writes into it.
// outside() returns the parent, a place beside the vault for paths that leave it. The destructor
// removes the whole tree.
class TempVault {
 public:
  TempVault() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quarvel-vault-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a mutable string
    // passed through data().
    root_ = ::mkdtemp(pattern.data());
    vault_ = root_ / "vault";
  }
  ~TempVault() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when the tree is already gone or
    // partly unremovable.
    std::filesystem::remove_all(root_, ec);
  }
  // Copying is deleted because two copies would each remove the same tree on destruction.
  TempVault(const TempVault&) = delete;
  TempVault& operator=(const TempVault&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return vault_; }
  [[nodiscard]] const std::filesystem::path& outside() const { return root_; }
  [[nodiscard]] std::filesystem::path at(const std::string& rel) const { return vault_ / rel; }

  void write(const std::string& rel, const std::string& text) const {
    auto p = at(rel);
    // Parent folders are created first, so nested paths such as "Work/Sub/deep.qv" can be seeded
    // in one call.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  [[nodiscard]] std::string read(const std::string& rel) const {
    std::ifstream in(at(rel), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  [[nodiscard]] bool exists(const std::string& rel) const {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symlink still counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(at(rel), ec));
  }
  /// Every regular file under the vault, relative, sorted.
  [[nodiscard]] std::vector<std::string> files() const {
    std::vector<std::string> out;
    std::error_code ec;
    if (!std::filesystem::exists(vault_)) return out;
    for (auto it = std::filesystem::recursive_directory_iterator(vault_, ec);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      // Symlinks are listed as well, without being followed, so a dangling link inside the vault
      // shows up in the result.
      if (it->is_regular_file() || it->is_symlink()) {
        out.push_back(std::filesystem::relative(it->path(), vault_).string());
      }
    }
    // Sorting gives a fixed order, so tests can compare against literal vectors.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path vault_;
};

/// Passes every call to the real file system, records writes and removals,
/// and fails the calls a test names.
class RecordingFs final : public VaultFs {
 public:
  std::vector<std::string> writes;  // paths, in call order
  std::vector<std::string> removes;
  std::vector<std::string> events;  // "write <path>" / "remove <path>"
  // When set and returning a nonzero code, the write reports that error and never reaches disk; an
  // empty code lets the call through.
  std::function<std::error_code(const std::filesystem::path&)> fail_write;
  std::function<std::error_code(const std::filesystem::path&)> fail_remove;

  std::vector<DirEntry> list(const std::filesystem::path& dir) override { return real().list(dir); }
  std::optional<std::string> read_file(const std::filesystem::path& p, std::size_t max) override {
    return real().read_file(p, max);
  }
  std::error_code create_directories(const std::filesystem::path& dir) override {
    return real().create_directories(dir);
  }
  std::expected<bool, std::error_code> occupied(const std::filesystem::path& p) override {
    return real().occupied(p);
  }
  std::error_code write_file(const std::filesystem::path& p, std::string_view bytes) override {
    // Recording happens before the failure hook, so refused attempts still appear in writes and
    // events.
    writes.push_back(p.string());
    events.push_back("write " + p.string());
    if (fail_write) {
      if (auto ec = fail_write(p)) return ec;
    }
    return real().write_file(p, bytes);
  }
  std::error_code remove_file(const std::filesystem::path& p) override {
    removes.push_back(p.string());
    events.push_back("remove " + p.string());
    if (fail_remove) {
      if (auto ec = fail_remove(p)) return ec;
    }
    return real().remove_file(p);
  }

 private:
  // Every forwarded call goes to the process-wide real_vault_fs().
  static VaultFs& real() { return real_vault_fs(); }
};

}  // namespace quarvel::testing
