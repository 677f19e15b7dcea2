/*
 * Serializes a json Value tree to JSON text, either compact or pretty-printed with two spaces per
 * level. It also offers a streaming Writer that emits the same format call by call without
 * building a Value. write_value recurses through arrays and objects and hands strings and doubles
 * to write_string and write_f64; the Writer reuses these, so both paths escape strings and format
 * numbers the same way. The Writer keeps one char per open container in open_ ('e' while empty,
 * 'n' once it holds something) and an after_key_ flag. Callers must pair each begin_ call with its
 * end_ call and give each object member as key() followed by exactly one value.
 */
#include <charconv>
#include <cmath>

#include "base/float_text.h"
#include "base/json.h"
#include "base/unicode.h"

namespace quarvel::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Two spaces per nesting level, so level 3 appends six spaces.
void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(2 * level), ' '); }

void write_value(std::string& out, const Value& v, bool pretty, int depth) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
    // Discarded and binary values have no JSON form in this writer and print the same as a real
    // null.
    case Value::value_t::binary: out += "null"; return;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case Value::value_t::number_float: write_f64(out, v.get<double>()); return;
    case Value::value_t::string: write_string(out, v.get_ref<const std::string&>()); return;
    case Value::value_t::array: {
      // Empty containers print as [] even in pretty mode, so the closing bracket never lands on
      // its own line.
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : v) {
        if (!first) out += ',';
        first = false;
        if (pretty) {
          out += '\n';
          // Elements sit one level deeper than their bracket, and the closing bracket goes back to
          // depth; at depth 0, [1,2] pretty-prints as "[", "  1,", "  2", "]" on four lines.
          indent(out, depth + 1);
        }
        write_value(out, element, pretty, depth + 1);
      }
      if (pretty) {
        out += '\n';
        indent(out, depth);
      }
      out += ']';
      return;
    }
    case Value::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out += ',';
        first = false;
        if (pretty) {
          out += '\n';
          indent(out, depth + 1);
        }
        write_string(out, key);
        out += pretty ? ": " : ":";
        write_value(out, member, pretty, depth + 1);
      }
      if (pretty) {
        out += '\n';
        indent(out, depth);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  // Invalid UTF-8 is first repaired to U+FFFD so the output is always valid UTF-8. On the valid
  // path repaired stays empty and no copy is made.
  const std::string repaired = unicode::is_valid_utf8(text) ? std::string() : unicode::to_valid_utf8(text);
  // Repairing invalid input always yields at least one U+FFFD, so an empty repaired means the
  // original text is used.
  const std::string_view s = repaired.empty() ? text : std::string_view(repaired);
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  // run marks the start of the pending span that needs no escaping. Bytes at 0x20 and above, other
  // than quote and backslash, are copied in bulk, including multibyte UTF-8.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  // Flushes whatever follows the last escaped byte, or the whole string if nothing needed
  // escaping.
  out.append(s.substr(run));
  out += '"';
}

void write_f64(std::string& out, double value) {
  // NaN and the infinities have no JSON literal, so they are written as null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Zero is written directly with its sign kept, so negative zero prints as -0.0.
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  const ShortestDigits d = shortest_digits(value);
  if (d.negative) out += '-';
  const std::string& digits = d.digits;
  const int kk = d.point;  // value = 0.DIGITS * 10^kk
  const int length = static_cast<int>(digits.size());
  // k is the number of zeros to pad after the digits when the value is integral.
  const int k = kk - length;
  // Integral values with up to 16 integer digits print in full with ".0"; digits "12" with kk 5
  // gives k 3 and "12000.0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

void write_compact(std::string& out, const Value& value) { write_value(out, value, false, 0); }
// depth shifts the indentation of nested lines only; the first bracket is not indented.
void write_pretty(std::string& out, const Value& value, int depth) {
  write_value(out, value, true, depth);
}

std::string to_compact(const Value& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

std::string to_pretty(const Value& value) {
  std::string out;
  write_pretty(out, value);
  return out;
}

// Only a reference to out is kept, so the string must outlive the Writer. depth_ is added to every
// indentation level.
Writer::Writer(std::string& out, bool pretty, int depth) : out_(out), pretty_(pretty), depth_(depth) {}

// Runs before every value, key or container opening to emit the separating comma and, when pretty,
// the newline and indent.
void Writer::before_value() {
  // A value directly after a key stays on the key's line with no separator; clearing the flag lets
  // the next member get its comma.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value with no open container gets no separator.
  if (open_.empty()) return;
  char& state = open_.back();
  if (state == 'n') out_ += ',';
  state = 'n';
  if (pretty_) {
    out_ += '\n';
    // Indentation is the base depth plus the number of open containers.
    indent(out_, depth_ + static_cast<int>(open_.size()));
  }
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  // The new container starts as empty, so its first child switches it to 'n' without writing a
  // comma.
  open_ += 'e';
}

void Writer::key(std::string_view name) {
  before_value();
  write_string(out_, name);
  out_ += pretty_ ? ": " : ":";
  // The key itself goes through before_value, so members are comma-separated; the flag then keeps
  // the value on the same line.
  after_key_ = true;
}

void Writer::end_object() {
  // Requires a matching begin_object. The closing brace gets its own line only if the object had
  // members, and it is indented after the pop to match the line that opened it.
  const bool had = open_.back() == 'n';
  open_.pop_back();
  if (pretty_ && had) {
    out_ += '\n';
    indent(out_, depth_ + static_cast<int>(open_.size()));
  }
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  open_ += 'e';
}

void Writer::end_array() {
  // Requires a matching begin_array; the layout follows the same rules as end_object.
  const bool had = open_.back() == 'n';
  open_.pop_back();
  if (pretty_ && had) {
    out_ += '\n';
    indent(out_, depth_ + static_cast<int>(open_.size()));
  }
  out_ += ']';
}

void Writer::string(std::string_view text) {
  before_value();
  write_string(out_, text);
}

void Writer::optional_string(const std::optional<std::string>& text) {
  if (text) {
    string(*text);
  } else {
    // An absent optional is written as null.
    null();
  }
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::uint(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void Writer::value(const Value& value) {
  before_value();
  // The nested Value is indented from the Writer's current depth, so it lines up with streamed
  // siblings.
  write_value(out_, value, pretty_, depth_ + static_cast<int>(open_.size()));
}

// Each entry becomes a string member, in the map's iteration order.
void Writer::string_map(const StringMap& map) {
  begin_object();
  for (const auto& [k, v] : map) {
    key(k);
    string(v);
  }
  end_object();
}

}  // namespace quarvel::json
