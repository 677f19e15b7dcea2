#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/os_error.h"
#include "base/unicode.h"
#include "vault/qv_fast.h"
#include "vault/qv_file.h"
#include "vault/slug.h"
#include "vault/vault_files.h"

namespace quarvel {
namespace {

// A loadable shortcut file found at the start of a pass.
struct ExistingFile {
  std::filesystem::path path;
  std::string id;
  std::optional<std::string> folder;  // none for a file in the vault's root
  std::string name;
  std::string bytes;
  bool claimed = false;
  bool removed = false;
};

struct ExistingFiles {
  std::vector<ExistingFile> files;
  // Every file of an id, in load order: two files may carry one id (a copied
  // file, or two derived ids that coincide), and each must stay reachable.
  std::unordered_map<std::string, std::vector<std::size_t>> by_id;

  void scan(const std::filesystem::path& dir, const std::optional<std::string>& folder,
            VaultFs& fs) {
    const std::string_view category = folder ? std::string_view(*folder) : kDefaultFolder;
    for (auto& path : list_qv_files(dir, fs)) {
      auto bytes = fs.read_file(path);
      if (!bytes) continue;
      auto shortcut = parse_shortcut_text(*bytes, category);
      if (!shortcut) continue;  // never written over, never removed
      by_id[shortcut->id].push_back(files.size());
      files.push_back({std::move(path), std::move(shortcut->id), folder, std::move(shortcut->name),
                       std::move(*bytes)});
    }
  }

  // An unclaimed file of `id` in `folder` that `accept` takes, in load order.
  template <typename Accept>
  std::optional<std::size_t> claim(const std::string& id, const std::string& folder,
                                   Accept&& accept) {
    auto found = by_id.find(id);
    if (found == by_id.end()) return std::nullopt;
    for (std::size_t index : found->second) {
      ExistingFile& file = files[index];
      if (!file.claimed && file.folder && *file.folder == folder && accept(file)) {
        file.claimed = true;
        return index;
      }
    }
    return std::nullopt;
  }
};

std::string display(const std::filesystem::path& path) {
  return unicode::to_valid_utf8(path.native());
}

}  // namespace

std::expected<void, std::string> write_vault_shortcuts(const std::filesystem::path& vault,
                                                       const std::vector<Shortcut>& shortcuts,
                                                       VaultFs& fs) {
  if (auto ec = fs.create_directories(vault)) {
    return std::unexpected(fmt::format("failed to create vault dir: {}", os_error_text(ec)));
  }

  ExistingFiles existing;
  existing.scan(vault, std::nullopt, fs);
  for (std::string& folder : list_vault_folders(vault, fs)) {
    auto dir = vault / folder;
    existing.scan(dir, std::move(folder), fs);
  }

  // Each shortcut first claims a file of its id in its own folder, so that
  // no shortcut's removal of an old file can hit a file another shortcut of
  // the same id keeps. When several files carry one id, a shortcut takes the
  // one that holds its content, else one of its name, else the first.
  std::vector<std::string> folders;
  std::vector<std::optional<std::string>> texts;  // the writer's bytes for each shortcut
  folders.reserve(shortcuts.size());
  texts.reserve(shortcuts.size());
  for (const Shortcut& shortcut : shortcuts) {
    folders.push_back(folder_for_category(shortcut.category));
    texts.push_back(write_canonical_qv(shortcut));
  }
  std::vector<std::optional<std::size_t>> claims(shortcuts.size());
  auto claim_all = [&](auto&& accept) {
    for (std::size_t i = 0; i < shortcuts.size(); ++i) {
      if (claims[i]) continue;
      claims[i] = existing.claim(shortcuts[i].id, folders[i],
                                 [&](const ExistingFile& file) { return accept(file, i); });
    }
  };
  claim_all([&](const ExistingFile& f, std::size_t i) { return texts[i] == f.bytes; });
  claim_all([&](const ExistingFile& f, std::size_t i) { return f.name == shortcuts[i].name; });
  claim_all([](const ExistingFile&, std::size_t) { return true; });

  std::unordered_set<std::string> written;
  std::unordered_set<std::string> ready_folders;  // checked and created in this pass
  auto remove_unclaimed = [&](ExistingFile& file) {
    if (file.claimed || file.removed || written.contains(file.path.native())) return;
    (void)fs.remove_file(file.path);  // a file that stays loads again next time
    file.removed = true;
  };

  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    const Shortcut& shortcut = shortcuts[i];
    const std::string& folder = folders[i];
    const std::filesystem::path folder_path = vault / folder;
    if (!ready_folders.contains(folder)) {
      if (auto valid = validate_folder_name(folder); !valid) return std::unexpected(valid.error());
      if (auto ec = fs.create_directories(folder_path)) {
        return std::unexpected(
            fmt::format("failed to create folder '{}': {}", folder, os_error_text(ec)));
      }
      ready_folders.insert(folder);
    }

    const ExistingFile* own = claims[i] ? &existing.files[*claims[i]] : nullptr;
    std::filesystem::path target;
    if (own != nullptr && !written.contains(own->path.native())) {
      target = own->path;
    } else {
      own = nullptr;
      const std::string slug = slugify_name(shortcut.name);
      for (std::int32_t counter = 1;; ++counter) {
        std::filesystem::path candidate =
            folder_path /
            (counter == 1 ? fmt::format("{}.qv", slug) : fmt::format("{}-{}.qv", slug, counter));
        // Anything there, a dangling link included, is someone else's.
        if (!written.contains(candidate.native())) {
          auto taken = fs.occupied(candidate);
          if (!taken) {
            return std::unexpected(fmt::format("failed to write {}: {}", display(candidate),
                                               os_error_text(taken.error())));
          }
          if (!*taken) {
            target = std::move(candidate);
            break;
          }
        }
        if (counter == std::numeric_limits<std::int32_t>::max()) {
          return std::unexpected(fmt::format("failed to write {}: {}", display(folder_path / slug),
                                             os_error_text(EEXIST)));
        }
      }
    }

    // A file that already holds these bytes stays as it is.
    if (own == nullptr || texts[i] != own->bytes) {
      auto text = write_qv_shortcut(shortcut);
      if (!text) {
        return std::unexpected(fmt::format("failed to serialize shortcut: {}", text.error()));
      }
      if (auto ec = fs.write_file(target, *text)) {
        return std::unexpected(
            fmt::format("failed to write {}: {}", display(target), os_error_text(ec)));
      }
    }
    written.insert(target.native());

    // The old places of this id (another folder, the vault's root, a copy)
    // that no shortcut of the list keeps.
    if (auto found = existing.by_id.find(shortcut.id); found != existing.by_id.end()) {
      for (std::size_t index : found->second) remove_unclaimed(existing.files[index]);
    }
  }

  if (!existing.files.empty()) {
    std::unordered_set<std::string_view> listed;
    listed.reserve(shortcuts.size());
    for (const Shortcut& shortcut : shortcuts) listed.insert(shortcut.id);
    for (ExistingFile& file : existing.files) {
      if (!listed.contains(file.id)) remove_unclaimed(file);
    }
  }
  return {};
}

}  // namespace quarvel
