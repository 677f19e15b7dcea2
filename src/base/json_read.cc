// The strict pull reader. Its fault descriptions and byte positions follow
// one fixed convention: error() points just past the last byte read,
// peek_error() at the byte being looked at; both count columns from 1.
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include <fmt/format.h>

#include "base/float_text.h"
#include "base/json.h"
#include "base/unicode.h"

namespace quarvel::json {
namespace {

// Only the member matching kind is set: non-negative integers go to U64, negative integers that
// fit go to I64, and everything else goes to F64.
enum class NumKind { U64, I64, F64 };
struct Number {
  NumKind kind = NumKind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// strtod in the C locale, whatever the process locale is.
double strtod_c(const std::string& text) {
  // Built once and never freed, so strtod_l reads '.' as the decimal point whatever the process
  // locale is.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text.c_str(), nullptr, c_locale);
}

std::string quote_debug(std::string_view s) {
  std::string out = "\"";
  for (char32_t c : unicode::decode(s)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          unicode::append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

// A float as a plain decimal, always with a decimal point ("2.0", "0.0001").
std::string float_plain(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out = positional_text(v);
  // positional_text(2.0) gives "2", so ".0" is added to keep the float look; -0.0 becomes "-0.0".
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case NumKind::U64: return fmt::format("integer `{}`", n.u);
    case NumKind::I64: return fmt::format("integer `{}`", n.i);
    case NumKind::F64: return fmt::format("floating point `{}`", float_plain(n.f));
  }
  return {};
}

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Returns -1 for any byte that is not a hex digit; callers treat that as an invalid escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Error::to_string() const {
  if (line == 0) return description;
  return fmt::format("{} at line {} column {}", description, line, column);
}

// Holds the text view s and the cursor i. owned backs s only for readers made by for_value.
// remaining_depth counts down on each container entered and back up when it is left.
struct Reader::Impl {
  std::string owned;
  std::string_view s;
  std::size_t i = 0;
  std::size_t remaining_depth = kMaxDepth;
  bool value_mode = false;

  // --- positions ---------------------------------------------------------
  Error at(std::size_t index, std::string description) const {
    // Counts lines by scanning from the start of the text up to index on every call, so a fault
    // costs time linear in its offset. The column is index minus the line start: error() passes
    // one past the last byte read, which makes that byte's column 1-based. After reading "x", i is
    // 1 and the column is 1.
    Error e{std::move(description)};
    if (value_mode) return e;
    std::size_t start_of_line = 0;
    std::size_t line = 1;
    for (std::size_t k = 0; k < index; ++k) {
      if (s[k] == '\n') {
        ++line;
        start_of_line = k + 1;
      }
    }
    e.line = line;
    e.column = index - start_of_line;
    return e;
  }
  Error error(std::string d) const { return at(i, std::move(d)); }
  // Points at the byte at i, counted from 1. It is clamped to the text size so that a fault at the
  // end does not index past it.
  Error peek_error(std::string d) const { return at(std::min(s.size(), i + 1), std::move(d)); }
  // Positions only a fault that has none yet, and never in value mode, where positions have no
  // meaning.
  void fix(Error& e) const {
    if (e.line == 0 && !value_mode) {
      Error positioned = error(std::move(e.description));
      e = std::move(positioned);
    }
  }

  // --- bytes -------------------------------------------------------------
  std::optional<char> ws() {
    while (i < s.size() && is_ws(s[i])) ++i;
    // Skips white space but does not consume the byte it stops at.
    if (i == s.size()) return std::nullopt;
    return s[i];
  }
  std::optional<char> peek() const {
    if (i == s.size()) return std::nullopt;
    return s[i];
  }
  char peek_or_null() const { return i < s.size() ? s[i] : '\0'; }
  std::optional<char> next() {
    if (i == s.size()) return std::nullopt;
    return s[i++];
  }

  // Matches the rest of a keyword byte by byte, consuming as it goes. A mismatch is reported just
  // past the byte that differed, and an early end as EOF.
  Result<void> ident(std::string_view rest) {
    for (char expected : rest) {
      auto c = next();
      if (!c) return std::unexpected(error("EOF while parsing a value"));
      if (*c != expected) return std::unexpected(error("expected ident"));
    }
    return {};
  }

  // Decrements before testing, so with kMaxDepth 128 the 128th nested container reaches 0 and is
  // refused, while 127 levels pass. The fault points at the opening bracket, because callers enter
  // before consuming it.
  Result<bool> enter() {
    if (--remaining_depth == 0) return std::unexpected(peek_error("recursion limit exceeded"));
    return true;
  }
  void leave() { ++remaining_depth; }

  // --- strings -----------------------------------------------------------
  Result<unsigned> hex4() {
    // With fewer than four bytes left, the cursor moves to the end so the fault is reported at the
    // end of the text.
    if (i + 4 > s.size()) {
      i = s.size();
      return std::unexpected(error("EOF while parsing a string"));
    }
    unsigned n = 0;
    for (int k = 0; k < 4; ++k) {
      const int v = hex_value(s[i]);
      ++i;
      // i has already moved past the bad digit, so the fault points just past it.
      if (v < 0) return std::unexpected(error("invalid escape"));
      n = (n << 4) | static_cast<unsigned>(v);
    }
    return n;
  }

  // After the opening quote. `skipping` checks escapes but not surrogates,
  // as a value nobody reads need not decode.
  Result<void> string(std::string* out, bool skipping) {
    // Unescaped runs are copied as whole chunks. Each chunk is checked as UTF-8 only when a quote
    // or backslash ends it; a byte below 0x20 ends the scan as a fault.
    std::size_t start = i;
    for (;;) {
      while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i;
      }
      if (i == s.size()) return std::unexpected(error("EOF while parsing a string"));
      const char c = s[i];
      if (c == '"') {
        const std::string_view chunk = s.substr(start, i - start);
        ++i;
        if (!unicode::is_valid_utf8(chunk)) {
          return std::unexpected(error("invalid unicode code point"));
        }
        if (out) out->append(chunk);
        return {};
      }
      if (c == '\\') {
        const std::string_view chunk = s.substr(start, i - start);
        if (!unicode::is_valid_utf8(chunk)) {
          return std::unexpected(error("invalid unicode code point"));
        }
        if (out) out->append(chunk);
        ++i;
        if (auto r = escape(out, skipping); !r) return r;
        start = i;
        continue;
      }
      // Consumes the control byte so the fault points just past it.
      ++i;
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
  }

  Result<void> escape(std::string* out, bool skipping) {
    auto c = next();
    if (!c) return std::unexpected(error("EOF while parsing a string"));
    char plain = 0;
    switch (*c) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        auto n1 = hex4();
        if (!n1) return std::unexpected(n1.error());
        // When skipping, only the hex digits are checked, so unpaired surrogates pass in values
        // nobody reads.
        if (skipping) return {};
        char32_t cp = *n1;
        // A value in DC00..DFFF cannot start a pair; it is refused with this message.
        if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) {
          return std::unexpected(error("lone leading surrogate in hex escape"));
        }
        if (*n1 >= 0xD800 && *n1 <= 0xDBFF) {
          if (peek() != '\\') {
            if (!peek()) return std::unexpected(error("EOF while parsing a string"));
            return std::unexpected(error("unexpected end of hex escape"));
          }
          ++i;
          if (peek() != 'u') {
            if (!peek()) return std::unexpected(error("EOF while parsing a string"));
            return std::unexpected(error("unexpected end of hex escape"));
          }
          ++i;
          auto n2 = hex4();
          if (!n2) return std::unexpected(n2.error());
          if (*n2 < 0xDC00 || *n2 > 0xDFFF) {
            return std::unexpected(error("lone leading surrogate in hex escape"));
          }
          cp = 0x10000 + ((*n1 - 0xD800) << 10) + (*n2 - 0xDC00);
        }
        if (out) unicode::append_utf8(*out, cp);
        return {};
      }
      default: return std::unexpected(error("invalid escape"));
    }
    if (out) out->push_back(plain);
    return {};
  }

  // --- numbers -----------------------------------------------------------
  // At the first digit (the sign, if any, already read).
  Result<Number> number(bool positive, bool skipping) {
    // For a negative number, start includes the '-' already read, so the text passed to strtod
    // keeps its sign.
    const std::size_t start = positive ? i : i - 1;
    auto c = next();
    if (!c) return std::unexpected(error("EOF while parsing a value"));
    std::uint64_t sig = 0;
    bool overflow = false;
    // A leading 0 may be followed by '.' or 'e' but not by a digit: "01" is refused, pointing at
    // the 1.
    if (*c == '0') {
      const char p = peek_or_null();
      if (p >= '0' && p <= '9') return std::unexpected(peek_error("invalid number"));
    } else if (*c >= '1' && *c <= '9') {
      sig = static_cast<std::uint64_t>(*c - '0');
      for (;;) {
        const char p = peek_or_null();
        if (p < '0' || p > '9') break;
        const auto digit = static_cast<std::uint64_t>(p - '0');
        // Flags the case where sig * 10 + digit would exceed UINT64_MAX. With sig
        // 1844674407370955161, digit 5 still fits as UINT64_MAX, but digit 6 overflows. Later
        // digits are still consumed, and the number is read again as a float below.
        if (!overflow && (sig > (UINT64_MAX - digit) / 10)) overflow = true;
        if (!overflow) sig = sig * 10 + digit;
        ++i;
      }
    } else {
      return std::unexpected(error("invalid number"));
    }
    // An integer too large for 64 bits falls through to strtod and comes out as F64.
    bool is_float = overflow;
    if (peek_or_null() == '.') {
      is_float = true;
      ++i;
      std::size_t digits = 0;
      while (peek_or_null() >= '0' && peek_or_null() <= '9') {
        ++i;
        ++digits;
      }
      // "1." is refused: the fault points at the byte after the point, or reports EOF.
      if (digits == 0) {
        if (peek()) return std::unexpected(peek_error("invalid number"));
        return std::unexpected(peek_error("EOF while parsing a value"));
      }
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
      is_float = true;
      ++i;
      // The exponent sign is optional, but at least one digit must follow it.
      if (peek_or_null() == '+' || peek_or_null() == '-') ++i;
      auto d = next();
      if (!d) return std::unexpected(error("EOF while parsing a value"));
      if (*d < '0' || *d > '9') return std::unexpected(error("invalid number"));
      while (peek_or_null() >= '0' && peek_or_null() <= '9') ++i;
    }
    Number n;
    // When skipping, the syntax is fully checked but no value is built.
    if (skipping) return n;
    if (!is_float) {
      if (positive) {
        n.kind = NumKind::U64;
        n.u = sig;
      } else if (sig == 0) {
        n.kind = NumKind::F64;
        n.f = -0.0;
      } else if (sig <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        n.kind = NumKind::I64;
        n.i = sig == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                 : -static_cast<std::int64_t>(sig);
      } else {
        n.kind = NumKind::F64;
        n.f = -static_cast<double>(sig);
      }
      return n;
    }
    const std::string text(s.substr(start, i - start));
    n.kind = NumKind::F64;
    n.f = strtod_c(text);
    // strtod gives infinity when the magnitude overflows, as in "1e309", and that is refused.
    // Values that underflow toward zero are accepted.
    if (std::isinf(n.f)) return std::unexpected(error("number out of range"));
    return n;
  }

  Result<Number> any_number() {
    if (peek_or_null() == '-') {
      ++i;
      return number(false, false);
    }
    return number(true, false);
  }

  // --- found-part of type errors -------------------------------------------
  Error invalid_type(std::string_view expected) {
    // Reads a scalar in full so its value can be described, which moves the reader past it. '['
    // and '{' are named without being consumed. If the scalar is itself malformed, that fault is
    // returned instead of the type fault. fix then places the type fault just past what was read.
    std::string found;
    const char c = peek_or_null();
    if (c == 'n') {
      ++i;
      if (auto r = ident("ull"); !r) return r.error();
      found = "unit value";
    } else if (c == 't') {
      ++i;
      if (auto r = ident("rue"); !r) return r.error();
      found = "boolean `true`";
    } else if (c == 'f') {
      ++i;
      if (auto r = ident("alse"); !r) return r.error();
      found = "boolean `false`";
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      auto n = any_number();
      if (!n) return n.error();
      found = describe_number(*n);
    } else if (c == '"') {
      ++i;
      std::string text;
      if (auto r = string(&text, false); !r) return r.error();
      found = "string " + quote_debug(text);
    } else if (c == '[') {
      found = "sequence";
    } else if (c == '{') {
      found = "map";
    } else {
      return peek_error("expected value");
    }
    Error e{fmt::format("invalid type: {}, expected {}", found, expected)};
    fix(e);
    return e;
  }

  // --- containers --------------------------------------------------------
  // Before each element: is there one? Handles commas and the closing bracket.
  Result<bool> seq_next(bool& first) {
    // first is true before the first element; after it, a comma must separate elements. At ']'
    // this returns false without consuming it, so the caller's end step consumes it. "[1,]" is
    // refused as a trailing comma.
    auto c = ws();
    if (!c) return std::unexpected(peek_error("EOF while parsing a list"));
    if (*c == ']') return false;
    if (*c == ',' && !first) {
      ++i;
      c = ws();
    } else if (!first) {
      return std::unexpected(peek_error("expected `,` or `]`"));
    }
    first = false;
    if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
    if (*c == ']') return std::unexpected(peek_error("trailing comma"));
    return true;
  }

  // Used after a body read all the elements it wanted. Anything but ']' is refused: an extra
  // element is reported as trailing characters, and ",]" as a trailing comma.
  Result<void> seq_end() {
    auto c = ws();
    if (!c) return std::unexpected(peek_error("EOF while parsing a list"));
    if (*c == ']') {
      ++i;
      return {};
    }
    if (*c == ',') {
      ++i;
      if (ws() == ']') return std::unexpected(peek_error("trailing comma"));
    }
    return std::unexpected(peek_error("trailing characters"));
  }

  // Reads the next key of an object, or gives none at its end.
  Result<std::optional<std::string>> map_next(bool& first) {
    // Same comma rules as seq_next. It returns an empty optional at '}' without consuming it, and
    // refuses a key that does not start with a quote.
    auto c = ws();
    if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
    if (*c == '}') return std::optional<std::string>{};
    if (*c == ',' && !first) {
      ++i;
      c = ws();
    } else if (!first) {
      return std::unexpected(peek_error("expected `,` or `}`"));
    }
    first = false;
    if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
    if (*c == '}') return std::unexpected(peek_error("trailing comma"));
    if (*c != '"') return std::unexpected(peek_error("key must be a string"));
    ++i;
    std::string key;
    if (auto r = string(&key, false); !r) return std::unexpected(r.error());
    return std::optional<std::string>{std::move(key)};
  }

  Result<void> colon() {
    auto c = ws();
    if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
    if (*c != ':') return std::unexpected(peek_error("expected `:`"));
    ++i;
    return {};
  }

  Result<void> map_end() {
    auto c = ws();
    if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
    if (*c == '}') {
      ++i;
      return {};
    }
    // A ',' where '}' is required means a member follows that the body did not read; it is
    // reported as a trailing comma.
    if (*c == ',') return std::unexpected(peek_error("trailing comma"));
    return std::unexpected(peek_error("trailing characters"));
  }

  // Runs a container body, then its end, and reports the body's fault first
  // (the end is still consumed so that positions come out after it).
  static Result<void> first_fault(Result<void> body, Result<void> end) {
    // The end result is reported only when the body succeeded.
    if (!body) return body;
    return end;
  }

  // --- generic values -------------------------------------------------------
  Result<void> value(Value* out, bool skipping) {
    // A null out discards the value. skipping also skips number conversion and surrogate decoding.
    auto c = ws();
    if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
    switch (*c) {
      case 'n':
        ++i;
        if (auto r = ident("ull"); !r) return r;
        if (out) *out = nullptr;
        return {};
      case 't':
        ++i;
        if (auto r = ident("rue"); !r) return r;
        if (out) *out = true;
        return {};
      case 'f':
        ++i;
        if (auto r = ident("alse"); !r) return r;
        if (out) *out = false;
        return {};
      case '"': {
        ++i;
        if (!out) return string(nullptr, skipping);
        std::string text;
        if (auto r = string(&text, skipping); !r) return r;
        *out = std::move(text);
        return {};
      }
      case '[': {
        // enter runs before ++i, so a depth fault points at the '[' itself.
        if (auto d = enter(); !d) return std::unexpected(d.error());
        ++i;
        if (out) *out = Value::array();
        auto body = [&]() -> Result<void> {
          bool first = true;
          for (;;) {
            auto more = seq_next(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) return {};
            if (out) {
              Value element;
              if (auto r = value(&element, skipping); !r) return r;
              out->push_back(std::move(element));
            } else if (auto r = value(nullptr, skipping); !r) {
              return r;
            }
          }
        }();
        // The closing bracket is checked only after a good body; leave runs either way, so the
        // depth count stays balanced.
        auto end = body ? seq_end() : Result<void>{};
        leave();
        return first_fault(std::move(body), std::move(end));
      }
      case '{': {
        if (auto d = enter(); !d) return std::unexpected(d.error());
        ++i;
        if (out) *out = Value::object();
        auto body = [&]() -> Result<void> {
          bool first = true;
          for (;;) {
            auto key = map_next(first);
            if (!key) return std::unexpected(key.error());
            if (!*key) return {};
            if (auto r = colon(); !r) return r;
            // When a key repeats, the later value replaces the earlier one in out.
            if (out) {
              Value member;
              if (auto r = value(&member, skipping); !r) return r;
              (*out)[**key] = std::move(member);
            } else if (auto r = value(nullptr, skipping); !r) {
              return r;
            }
          }
        }();
        auto end = body ? map_end() : Result<void>{};
        leave();
        return first_fault(std::move(body), std::move(end));
      }
      default:
        if (*c == '-' || (*c >= '0' && *c <= '9')) {
          bool positive = true;
          if (*c == '-') {
            ++i;
            positive = false;
          }
          auto n = number(positive, skipping);
          if (!n) return std::unexpected(n.error());
          if (out) {
            switch (n->kind) {
              case NumKind::U64: *out = n->u; break;
              case NumKind::I64: *out = n->i; break;
              case NumKind::F64: *out = n->f; break;
            }
          }
          return {};
        }
        return std::unexpected(peek_error("expected value"));
    }
  }
};

// Keeps only a view: the caller's text must outlive the reader.
Reader::Reader(std::string_view text) : impl_(std::make_unique<Impl>()) { impl_->s = text; }
Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

// Serialises the value compactly and reads that text in value mode, so record decoders use one
// path for text and for parsed values. Faults then carry no position.
Reader Reader::for_value(const Value& value) {
  auto impl = std::make_unique<Impl>();
  impl->owned = to_compact(value);
  impl->s = impl->owned;
  impl->value_mode = true;
  return Reader(std::move(impl));
}

std::optional<char> Reader::peek() { return impl_->ws(); }
std::size_t Reader::offset() const { return impl_->i; }
bool Reader::value_mode() const { return impl_->value_mode; }
Error Reader::error(std::string d) const { return impl_->error(std::move(d)); }
Error Reader::peek_error(std::string d) const { return impl_->peek_error(std::move(d)); }
void Reader::fix_position(Error& e) const { impl_->fix(e); }
Error Reader::invalid_type(std::string_view expected) { return impl_->invalid_type(expected); }

Result<void> Reader::finish() {
  // Any byte other than white space after the value is refused.
  if (impl_->ws()) return std::unexpected(impl_->peek_error("trailing characters"));
  return {};
}

Result<std::string> Reader::read_string() {
  auto c = impl_->ws();
  if (!c) return std::unexpected(impl_->peek_error("EOF while parsing a value"));
  // invalid_type consumes the wrong scalar while describing it.
  if (*c != '"') return std::unexpected(impl_->invalid_type("a string"));
  ++impl_->i;
  std::string out;
  if (auto r = impl_->string(&out, false); !r) return std::unexpected(r.error());
  return out;
}

Result<std::optional<std::string>> Reader::read_optional_string() {
  // Compares the optional with 'n'; at the end of text the comparison is false, and read_string
  // reports EOF.
  if (impl_->ws() == 'n') {
    ++impl_->i;
    if (auto r = impl_->ident("ull"); !r) return std::unexpected(r.error());
    return std::optional<std::string>{};
  }
  auto s = read_string();
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>{std::move(*s)};
}

Result<bool> Reader::read_bool() {
  auto c = impl_->ws();
  if (!c) return std::unexpected(impl_->peek_error("EOF while parsing a value"));
  if (*c == 't') {
    ++impl_->i;
    if (auto r = impl_->ident("rue"); !r) return std::unexpected(r.error());
    return true;
  }
  if (*c == 'f') {
    ++impl_->i;
    if (auto r = impl_->ident("alse"); !r) return std::unexpected(r.error());
    return false;
  }
  return std::unexpected(impl_->invalid_type("a boolean"));
}

namespace {
// Accepts only integers within T. A negative integer gives "invalid value"; a float gives "invalid
// type", and that includes -0 and integers past 64 bits. With u32, 4294967296 gives "invalid
// value: integer `4294967296`, expected u32".
template <typename T>
Result<T> unsigned_from(Reader::Impl& impl, std::string_view expected) {
  auto c = impl.ws();
  if (!c) return std::unexpected(impl.peek_error("EOF while parsing a value"));
  if (*c != '-' && (*c < '0' || *c > '9')) return std::unexpected(impl.invalid_type(expected));
  auto n = impl.any_number();
  if (!n) return std::unexpected(n.error());
  Error e;
  switch (n->kind) {
    case NumKind::U64:
      // For uint64_t this test always passes.
      if (n->u <= std::numeric_limits<T>::max()) return static_cast<T>(n->u);
      e.description = fmt::format("invalid value: integer `{}`, expected {}", n->u, expected);
      break;
    case NumKind::I64:
      e.description = fmt::format("invalid value: integer `{}`, expected {}", n->i, expected);
      break;
    case NumKind::F64:
      e.description = fmt::format("invalid type: {}, expected {}", describe_number(*n), expected);
      break;
  }
  impl.fix(e);
  return std::unexpected(std::move(e));
}
}  // namespace

Result<std::uint32_t> Reader::read_u32() { return unsigned_from<std::uint32_t>(*impl_, "u32"); }
Result<std::uint64_t> Reader::read_u64() { return unsigned_from<std::uint64_t>(*impl_, "u64"); }

// Every value must be a string; when a key repeats, insert_or_assign keeps the later value.
Result<StringMap> Reader::read_string_map() {
  auto c = impl_->ws();
  if (!c) return std::unexpected(impl_->peek_error("EOF while parsing a value"));
  if (*c != '{') return std::unexpected(impl_->invalid_type("a map"));
  if (auto d = impl_->enter(); !d) return std::unexpected(d.error());
  ++impl_->i;
  StringMap map;
  auto body = [&]() -> Result<void> {
    bool first = true;
    for (;;) {
      auto key = impl_->map_next(first);
      if (!key) return std::unexpected(key.error());
      if (!*key) return {};
      if (auto r = impl_->colon(); !r) return r;
      auto v = read_string();
      if (!v) return std::unexpected(v.error());
      map.insert_or_assign(std::move(**key), std::move(*v));
    }
  }();
  auto end = body ? impl_->map_end() : Result<void>{};
  impl_->leave();
  if (!body) return std::unexpected(body.error());
  if (!end) return std::unexpected(end.error());
  return map;
}

// read_element must consume exactly one element, or the comma check that follows fails.
Result<void> Reader::read_sequence(const std::function<Result<void>()>& read_element) {
  auto c = impl_->ws();
  if (!c) return std::unexpected(impl_->peek_error("EOF while parsing a value"));
  if (*c != '[') return std::unexpected(impl_->invalid_type("a sequence"));
  if (auto d = impl_->enter(); !d) return std::unexpected(d.error());
  ++impl_->i;
  auto body = [&]() -> Result<void> {
    bool first = true;
    for (;;) {
      auto more = impl_->seq_next(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      if (auto r = read_element(); !r) return r;
    }
  }();
  auto end = body ? impl_->seq_end() : Result<void>{};
  impl_->leave();
  if (!body) return body;
  return end;
}

Result<Value> Reader::read_value() {
  Value v;
  if (auto r = impl_->value(&v, false); !r) return std::unexpected(r.error());
  return v;
}

Result<std::optional<Value>> Reader::read_optional_value() {
  if (impl_->ws() == 'n') {
    ++impl_->i;
    if (auto r = impl_->ident("ull"); !r) return std::unexpected(r.error());
    return std::optional<Value>{};
  }
  auto v = read_value();
  if (!v) return std::unexpected(v.error());
  return std::optional<Value>{std::move(*v)};
}

Result<void> Reader::skip_value() { return impl_->value(nullptr, true); }

// A record comes either as an array or as an object; any other value is a type fault naming
// "struct <name>". Faults raised inside have no position until fix places them after what was
// consumed.
Result<void> Reader::read_record(const RecordSpec& spec,
                                 const std::function<Result<void>(std::size_t)>& read_field) {
  Impl& m = *impl_;
  auto c = m.ws();
  if (!c) return std::unexpected(m.peek_error("EOF while parsing a value"));
  const std::string struct_name = fmt::format("struct {}", spec.name);
  Result<void> outcome;
  if (*c == '[') {
    if (auto d = m.enter(); !d) return std::unexpected(d.error());
    ++m.i;
    bool first = true;
    std::size_t count = 0;
    auto body = [&]() -> Result<void> {
      for (std::size_t f = 0; f < spec.fields.size(); ++f) {
        auto more = m.seq_next(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) {
          if (f < spec.array_required) {
            const std::size_t n = spec.fields.size();
            // With three fields and array_required 2, "[1]" gives "invalid length 1, expected
            // struct X with 3 elements".
            return std::unexpected(Error{fmt::format("invalid length {}, expected {} with {} element{}",
                                                     f, struct_name, n, n == 1 ? "" : "s")});
          }
          return {};
        }
        if (auto r = read_field(f); !r) return r;
        ++count;
      }
      return {};
    }();
    Result<void> end;
    // In text mode, seq_end reports an extra element as trailing characters. In value mode, the
    // leftovers are counted so the fault can state the full array length.
    if (body && m.value_mode) {
      // A parsed array knows its length: count what is left over.
      std::size_t extra = 0;
      for (;;) {
        auto more = m.seq_next(first);
        // Faults inside the leftovers are ignored: the text came from to_compact, and only the
        // count is wanted.
        if (!more || !*more) break;
        (void)m.value(nullptr, true);
        ++extra;
      }
      (void)m.seq_end();
      if (extra > 0) {
        end = std::unexpected(Error{fmt::format(
            "invalid length {}, expected fewer elements in array", count + extra)});
      }
    } else {
      end = m.seq_end();
    }
    m.leave();
    outcome = Impl::first_fault(std::move(body), std::move(end));
  } else if (*c == '{') {
    if (auto d = m.enter(); !d) return std::unexpected(d.error());
    ++m.i;
    std::uint64_t seen = 0;
    auto body = [&]() -> Result<void> {
      bool first = true;
      for (;;) {
        auto key = m.map_next(first);
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        std::size_t f = 0;
        while (f < spec.fields.size() && spec.fields[f] != **key) ++f;
        // A known key seen twice is refused before its colon and value are read, so the fault sits
        // just after the key.
        if (f < spec.fields.size() && (seen & (std::uint64_t{1} << f))) {
          return std::unexpected(Error{fmt::format("duplicate field `{}`", spec.fields[f])});
        }
        if (auto r = m.colon(); !r) return r;
        // An unknown key's value is checked and dropped.
        if (f == spec.fields.size()) {
          if (auto r = m.value(nullptr, true); !r) return r;
          continue;
        }
        seen |= std::uint64_t{1} << f;
        if (auto r = read_field(f); !r) return r;
      }
      // Required fields are checked in field order once the object is done, so the first one
      // missing is the one named.
      for (std::size_t f = 0; f < spec.fields.size(); ++f) {
        const auto bit = std::uint64_t{1} << f;
        if ((spec.required_mask & bit) && !(seen & bit)) {
          return std::unexpected(Error{fmt::format("missing field `{}`", spec.fields[f])});
        }
      }
      return {};
    }();
    // Unlike the array branch, the closing brace is checked even after a body fault; first_fault
    // still reports the body's fault.
    auto end = m.map_end();
    m.leave();
    outcome = Impl::first_fault(std::move(body), std::move(end));
  } else {
    return std::unexpected(m.invalid_type(struct_name));
  }
  if (!outcome) {
    Error e = outcome.error();
    m.fix(e);
    return std::unexpected(std::move(e));
  }
  return {};
}

// Reads one value and then requires only white space up to the end of the text.
Result<Value> parse(std::string_view text) {
  Reader reader(text);
  auto v = reader.read_value();
  if (!v) return v;
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return v;
}

}  // namespace quarvel::json
