// File names and default ids made from a shortcut's name.
#pragma once

#include <string>
#include <string_view>

namespace quarvel {

/// Lower-cases `text` (full Unicode mapping, root locale), turns every
/// character but ASCII letters and digits into "-", strips "-" at both ends
/// and collapses runs of it; "shortcut" when nothing is left.
[[nodiscard]] std::string slugify_name(std::string_view text);

}  // namespace quarvel
