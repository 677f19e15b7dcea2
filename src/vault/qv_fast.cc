/*
 * Writes a shortcut as fixed-layout YAML and reads back exactly that layout without a general YAML
 * parser. The writer puts every scalar in double quotes, writes the keys in a fixed order and
 * sorts params by key. Lines then walks the same layout prefix by prefix, and read_canonical_qv
 * returns nullopt on any difference, so text rewritten into another valid YAML form is refused
 * here. Every escape and raw character that append_quoted emits is one that quoted() accepts.
 */
#include "vault/qv_fast.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/unicode.h"

namespace quarvel {
namespace {

// A cursor over the text, one line at a time.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  // True only once every byte is consumed; the reader uses it to refuse trailing text.
  [[nodiscard]] bool at_end() const { return pos_ == text_.size(); }

  // Consumes `prefix` when the rest starts with it.
  bool take(std::string_view prefix) {
    // substr clamps at the end, so a prefix longer than the rest of the text simply fails to
    // match.
    if (text_.substr(pos_, prefix.size()) != prefix) return false;
    pos_ += prefix.size();
    return true;
  }
  [[nodiscard]] bool next_is(std::string_view prefix) const {
    return text_.substr(pos_, prefix.size()) == prefix;
  }

  // A double-quoted scalar followed by `after`; only the escapes and
  // characters that the writer produces are recognised.
  bool quoted(std::string& out, std::string_view after) {
    if (!take("\"")) return false;
    // The reader reuses its key and value buffers, so each scalar starts empty.
    out.clear();
    for (;;) {
      if (pos_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        // The closing quote must be followed exactly by `after`, such as "\n" for a field or ": "
        // for a short params key.
        return take(after);
      }
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      // Raw control characters and DEL are refused; the writer always escapes them.
      if (c < 0x20 || c == 0x7f) return false;
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      if (!raw_character(out)) return false;
    }
  }

 private:
  // A raw non-ASCII character, refused where YAML would read a line break, a
  // byte-order mark or a character that the YAML reader does not allow.
  bool raw_character(std::string& out) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    // The length comes from the lead byte: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. Decoding must
    // then yield exactly one code point.
    const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
    if (pos_ + length > text_.size()) return false;
    const std::string_view bytes = text_.substr(pos_, length);
    const std::u32string decoded = unicode::decode(bytes);
    if (decoded.size() != 1) return false;
    const char32_t cp = decoded[0];
    // This is YAML's printable set minus the line and paragraph separators and the byte-order
    // mark, which the writer escapes.
    const bool allowed = (cp >= 0xa0 && cp <= 0xd7ff && cp != 0x2028 && cp != 0x2029) ||
                         (cp >= 0xe000 && cp <= 0xfffd && cp != 0xfeff) ||
                         (cp >= 0x10000 && cp <= 0x10ffff);
    if (!allowed) return false;
    out.append(bytes);
    pos_ += length;
    return true;
  }

  // Reads exactly `digits` hex digits in either case; "00e9" gives 0xE9. Eight digits at most fit
  // in char32_t.
  bool hex(std::size_t digits, char32_t& value) {
    if (pos_ + digits > text_.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const char h = text_[pos_ + i];
      int v;
      if (h >= '0' && h <= '9') {
        v = h - '0';
      } else if (h >= 'a' && h <= 'f') {
        v = h - 'a' + 10;
      } else if (h >= 'A' && h <= 'F') {
        v = h - 'A' + 10;
      } else {
        return false;
      }
      value = value * 16 + static_cast<char32_t>(v);
    }
    pos_ += digits;
    return true;
  }

  bool escape(std::string& out) {
    // On entry pos_ is at the backslash; after this, e holds the escape letter.
    ++pos_;  // the backslash
    if (pos_ >= text_.size()) return false;
    const char e = text_[pos_++];
    char32_t cp;
    switch (e) {
      case '0':
        cp = 0x00;
        break;
      case 'a':
        cp = 0x07;
        break;
      case 'b':
        cp = 0x08;
        break;
      case 't':
        cp = 0x09;
        break;
      case 'n':
        cp = 0x0a;
        break;
      case 'v':
        cp = 0x0b;
        break;
      case 'f':
        cp = 0x0c;
        break;
      case 'r':
        cp = 0x0d;
        break;
      case 'e':
        cp = 0x1b;
        break;
      case '"':
        cp = '"';
        break;
      case '\\':
        cp = '\\';
        break;
      case 'N':
        cp = 0x85;
        break;
      case '_':
        cp = 0xa0;
        break;
      case 'L':
        cp = 0x2028;
        break;
      case 'P':
        cp = 0x2029;
        break;
      case 'x':
        if (!hex(2, cp)) return false;
        break;
      case 'u':
        if (!hex(4, cp)) return false;
        break;
      case 'U':
        if (!hex(8, cp)) return false;
        break;
      default:
        return false;
    }
    if ((cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) return false;
    unicode::append_utf8(out, cp);
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_break(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Characters the emitter writes as they are: the printable ones of YAML
// below U+10000 except the byte-order mark.
bool is_printable(char32_t c) {
  return c == '\n' || (c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xd7ff) ||
         (c >= 0xe000 && c <= 0xfffd && c != 0xfeff);
}

constexpr char kHex[] = "0123456789ABCDEF";

// Digits are written most significant first: 0xE9 with 2 digits gives "\xE9", and 0x1F600 with 8
// digits gives "\U0001F600".
void append_hex(std::string& out, char prefix, char32_t c, int digits) {
  out.push_back('\\');
  out.push_back(prefix);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(c >> shift) & 0xf]);
}

// A double-quoted scalar as the emitter writes it; whether it holds a break.
bool append_quoted(std::string& out, std::string_view text) {
  // The returned flag tells a params key writer whether to use the explicit "? " form.
  bool multiline = false;
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\') {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Every string is checked as valid UTF-8 before it is quoted, so the lead byte's length covers
    // one whole character.
    const std::size_t length = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
    const std::string_view bytes = text.substr(i, length);
    const char32_t c = length == 1 ? b : unicode::decode(bytes)[0];
    i += length;
    if (is_break(c)) multiline = true;
    // Line breaks are escaped even though they are printable, which keeps every scalar on one
    // line.
    if (is_printable(c) && !is_break(c) && c != '"' && c != '\\') {
      out.append(bytes);
      continue;
    }
    char short_form = 0;
    switch (c) {
      case 0x00:
        short_form = '0';
        break;
      case 0x07:
        short_form = 'a';
        break;
      case 0x08:
        short_form = 'b';
        break;
      case 0x09:
        short_form = 't';
        break;
      case 0x0a:
        short_form = 'n';
        break;
      case 0x0b:
        short_form = 'v';
        break;
      case 0x0c:
        short_form = 'f';
        break;
      case 0x0d:
        short_form = 'r';
        break;
      case 0x1b:
        short_form = 'e';
        break;
      case '"':
        short_form = '"';
        break;
      case '\\':
        short_form = '\\';
        break;
      case 0x85:
        short_form = 'N';
        break;
      case 0xa0:
        short_form = '_';
        break;
      case 0x2028:
        short_form = 'L';
        break;
      case 0x2029:
        short_form = 'P';
        break;
      default:
        break;
    }
    if (short_form != 0) {
      out.push_back('\\');
      out.push_back(short_form);
    } else if (c <= 0xff) {
      append_hex(out, 'x', c, 2);
    } else if (c <= 0xffff) {
      append_hex(out, 'u', c, 4);
    } else {
      append_hex(out, 'U', c, 8);
    }
  }
  out.push_back('"');
  return multiline;
}

// The break flag is ignored here because breaks are already escaped inside the quotes.
void line(std::string& out, std::string_view key, std::string_view text) {
  out.append(key);
  append_quoted(out, text);
  out.push_back('\n');
}

}  // namespace

std::optional<std::string> write_canonical_qv(const Shortcut& s) {
  auto valid = [](std::string_view t) { return unicode::is_valid_utf8(t); };
  // Any string that is not valid UTF-8 gives nullopt, including ones found partway through the
  // steps; the partial output is then discarded.
  if (!valid(s.id) || !valid(s.name) || !valid(s.icon) || !valid(s.color) ||
      (s.description && !valid(*s.description))) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(1024);
  line(out, "id: ", s.id);
  line(out, "name: ", s.name);
  line(out, "icon: ", s.icon);
  line(out, "color: ", s.color);
  if (s.description) line(out, "description: ", *s.description);
  if (s.steps.empty()) {
    // No steps are written as the flow form, which the reader must find at the very end of the
    // text.
    out.append("steps: []\n");
    return out;
  }
  out.append("steps:\n");
  // Pointers avoid copying the strings; sorting them by key bytes keeps the output independent of
  // the container's iteration order.
  std::vector<const std::pair<const std::string, std::string>*> entries;
  std::string key;
  for (const ShortcutStep& step : s.steps) {
    if (!valid(step.type) || !valid(step.title) || !valid(step.value) ||
        (step.parameter && !valid(*step.parameter))) {
      return std::nullopt;
    }
    line(out, "- type: ", step.type);
    line(out, "  title: ", step.title);
    line(out, "  value: ", step.value);
    if (step.parameter) line(out, "  parameter: ", *step.parameter);
    if (step.params.empty()) continue;
    out.append("  params:\n");
    entries.clear();
    for (const auto& entry : step.params) {
      if (!valid(entry.first) || !valid(entry.second)) return std::nullopt;
      entries.push_back(&entry);
    }
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* entry : entries) {
      key.clear();
      const bool multiline = append_quoted(key, entry->first);
      // Keys with a break or of more than 128 bytes take the explicit form.
      if (multiline || entry->first.size() > 128) {
        out.append("    ? ").append(key).append("\n    : ");
      } else {
        out.append("    ").append(key).append(": ");
      }
      append_quoted(out, entry->second);
      out.push_back('\n');
    }
  }
  return out;
}

std::optional<QvShortcut> read_canonical_qv(std::string_view text) {
  Lines in(text);
  QvShortcut s;
  // The fields must appear in exactly the order the writer uses; any other order is refused.
  if (!in.take("id: ") || !in.quoted(s.id, "\n")) return std::nullopt;
  if (!in.take("name: ") || !in.quoted(s.name, "\n")) return std::nullopt;
  if (!in.take("icon: ") || !in.quoted(s.icon, "\n")) return std::nullopt;
  if (!in.take("color: ") || !in.quoted(s.color, "\n")) return std::nullopt;
  if (in.take("description: ")) {
    s.description.emplace();
    if (!in.quoted(*s.description, "\n")) return std::nullopt;
  }
  if (in.take("steps: []\n")) return in.at_end() ? std::optional(std::move(s)) : std::nullopt;
  if (!in.take("steps:\n")) return std::nullopt;
  std::string key;
  std::string value;
  // A block "steps:" always holds at least one step. The loop runs until the text is used up, and
  // any other trailing line fails the next "- type: " check.
  do {
    QvStep& step = s.steps.emplace_back();
    if (!in.take("- type: ") || !in.quoted(step.type, "\n")) return std::nullopt;
    if (!in.take("  title: ") || !in.quoted(step.title, "\n")) return std::nullopt;
    if (!in.take("  value: ") || !in.quoted(step.value, "\n")) return std::nullopt;
    if (in.take("  parameter: ")) {
      step.parameter.emplace();
      if (!in.quoted(*step.parameter, "\n")) return std::nullopt;
    }
    if (in.take("  params:\n")) {
      // Keys that hold a line break or are long come in the explicit form.
      do {
        if (in.take("    ? ")) {
          if (!in.quoted(key, "\n") || !in.take("    : ") || !in.quoted(value, "\n"))
            return std::nullopt;
        } else if (!in.take("    ") || !in.quoted(key, ": ") || !in.quoted(value, "\n")) {
          return std::nullopt;
        }
        // On a repeated key, the later value wins.
        step.params.insert_or_assign(key, value);
      } while (in.next_is("    \"") || in.next_is("    ? \""));
    }
  } while (!in.at_end());
  return s;
}

}  // namespace quarvel
