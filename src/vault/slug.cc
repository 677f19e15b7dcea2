#include "vault/slug.h"

#include "base/unicode.h"

namespace quarvel {

std::string slugify_name(std::string_view text) {
  const std::string lower = unicode::to_lower(text);
  std::string slug;
  slug.reserve(lower.size());
  // Every byte of a non-ASCII character becomes "-"; collapsing runs makes
  // that the same as one "-" per character.
  for (char c : lower) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (keep) {
      slug.push_back(c);
    } else if (!slug.empty() && slug.back() != '-') {
      slug.push_back('-');
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) return "shortcut";
  return slug;
}

}  // namespace quarvel
