// Strict JSON reading and exact JSON writing, shared by every JSON input and
// output of the program.
//
// The reader is a pull parser: record decoders walk the text token by token,
// so the first fault in text order is the one reported, with the byte column
// at which it was noticed. Generic values come out as nlohmann::json, whose
// objects keep their keys sorted, with integers (signed/unsigned) and floats
// kept apart as written.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace quarvel::json {

using Value = nlohmann::json;
using StringMap = std::unordered_map<std::string, std::string>;

/// One reading fault. `line` is 0 when the fault has no position (a value
/// decoded from an already parsed document).
struct Error {
  std::string description;
  std::size_t line = 0;
  std::size_t column = 0;

  /// "description at line L column C", or the description alone.
  [[nodiscard]] std::string to_string() const;
};

template <typename T>
using Result = std::expected<T, Error>;

/// Nesting limit: arrays and objects 128 deep are refused, 127 accepted.
inline constexpr std::size_t kMaxDepth = 128;

class Reader {
 public:
  /// Reads JSON text (a leading byte-order mark is refused as a fault).
  explicit Reader(std::string_view text);
  /// The reader keeps a view of the text: a temporary would dangle.
  explicit Reader(std::string&&) = delete;
  explicit Reader(const char* text) : Reader(std::string_view(text)) {}
  /// Reads an already parsed value: faults carry no position, and an array
  /// with too many elements is refused as
  /// "invalid length N, expected fewer elements in array".
  static Reader for_value(const Value& value);

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  /// The next byte after JSON white space, or nullopt at the end.
  std::optional<char> peek();
  /// Byte offset of the next unread byte.
  [[nodiscard]] std::size_t offset() const;
  [[nodiscard]] bool value_mode() const;

  /// Only white space may follow ("trailing characters").
  Result<void> finish();

  // Typed reads. A value of another kind is refused with
  // "invalid type: <found>, expected <expected>".
  Result<std::string> read_string();                   // expected "a string"
  Result<std::optional<std::string>> read_optional_string();  // null gives none
  Result<bool> read_bool();                             // expected "a boolean"
  Result<std::uint32_t> read_u32();                     // expected "u32"
  Result<std::uint64_t> read_u64();                     // expected "u64"
  /// An object whose values are all strings; a repeated key keeps its later
  /// value (expected "a map").
  Result<StringMap> read_string_map();
  /// An array whose elements `read_element` reads one at a time (expected
  /// "a sequence").
  Result<void> read_sequence(const std::function<Result<void>()>& read_element);
  Result<Value> read_value();
  /// null gives none; anything else is read as a generic value.
  Result<std::optional<Value>> read_optional_value();
  Result<void> skip_value();

  /// Record decoding. `fields` are the JSON keys in field order; a record may
  /// come as an object (keys in any order, unknown keys skipped, a known key
  /// twice refused before its value is read, the first absent required key
  /// in field order refused) or as an array of its values in field order
  /// (at least `array_required` of them, at most all). `read_field(i)` reads
  /// the value of field i at the reader's position.
  struct RecordSpec {
    std::string_view name;                   // "Shortcut" -> "struct Shortcut"
    std::span<const std::string_view> fields;
    std::uint64_t required_mask = 0;         // bit i: field i must be present in object form
    std::size_t array_required = 0;          // values an array must hold
  };
  Result<void> read_record(const RecordSpec& spec,
                           const std::function<Result<void>(std::size_t)>& read_field);

  /// A fault at the current position / at the next byte.
  [[nodiscard]] Error error(std::string description) const;
  [[nodiscard]] Error peek_error(std::string description) const;
  /// Gives a fault without a position the current one.
  void fix_position(Error& e) const;

  /// Builds "invalid type: <found>, expected <expected>" for the value at the
  /// reader's position, reading past a scalar as the found part needs.
  Error invalid_type(std::string_view expected);

  struct Impl;  // implementation detail

 private:
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// Parses one whole JSON document into a generic value.
Result<Value> parse(std::string_view text);

/// Decodes a whole text with `decode`, then requires the end of the text.
template <typename T>
Result<T> read_all(std::string_view text, const std::function<Result<T>(Reader&)>& decode) {
  Reader reader(text);
  auto value = decode(reader);
  if (!value) return value;
  if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return value;
}

// --- Writing ----------------------------------------------------------------

/// Appends a JSON string: '"' and '\\' escaped, \b \t \n \f \r, other control
/// characters as \u00xx, everything else as UTF-8; invalid UTF-8 becomes U+FFFD.
void write_string(std::string& out, std::string_view text);
/// Appends a float in its shortest round-trip form ("1.0", "1e23", "1.5e-7");
/// a non-finite value is written as null.
void write_f64(std::string& out, double value);
/// Appends a generic value, keys in sorted byte order.
void write_compact(std::string& out, const Value& value);
/// Appends a generic value indented by two spaces per level, ": " after keys,
/// "[]" and "{}" when empty; `depth` is the level the value starts at.
void write_pretty(std::string& out, const Value& value, int depth = 0);
[[nodiscard]] std::string to_compact(const Value& value);
[[nodiscard]] std::string to_pretty(const Value& value);

/// Streaming writer for records, whose keys go in field order. Compact, or
/// pretty with the layout of `write_pretty`.
class Writer {
 public:
  Writer(std::string& out, bool pretty, int depth = 0);
  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();
  void string(std::string_view text);
  void optional_string(const std::optional<std::string>& text);
  void null();
  void boolean(bool value);
  void uint(std::uint64_t value);
  void value(const Value& value);
  /// An object of string members, in the map's own order.
  void string_map(const StringMap& map);

 private:
  void before_value();
  std::string& out_;
  bool pretty_;
  int depth_;
  // Per open container: whether it has members yet.
  std::string open_;
  bool after_key_ = false;
};

}  // namespace quarvel::json
