// The built-in table of action types a shortcut step may name.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace quarvel {

struct ActionCatalogEntry {
  std::string_view id;  // the value of a step's `type`
  std::string_view title;
  std::string_view category;
  std::string_view description;
  bool supported = false;  // the engine runs steps of this type
};

inline constexpr std::size_t kActionCatalogSize = 62;

/// Every action type in display order; rows of one category stand together.
extern const std::array<ActionCatalogEntry, kActionCatalogSize> ACTION_CATALOG;

/// The title of the action type `id` (exact, case-sensitive match), or `id`
/// itself when no action type has that id.
[[nodiscard]] std::string action_title(std::string_view id);

}  // namespace quarvel
