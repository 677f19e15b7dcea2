// The shared JSON reader: whole documents, the typed pull reads, and the
// writer's round trip (what parses, written compact or indented and parsed
// again, is the same value).
#include <string>

#include "base/json.h"
#include "fuzz_check.h"

using namespace quarvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  auto value = json::parse(text);
  if (value) {
    const std::string compact = json::to_compact(*value);
    auto again = json::parse(compact);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *value);
    FUZZ_CHECK(json::to_compact(*again) == compact);
    auto pretty = json::parse(json::to_pretty(*value));
    FUZZ_CHECK(pretty.has_value());
    FUZZ_CHECK(*pretty == *value);
  } else {
    FUZZ_CHECK(!value.error().description.empty());
  }

  {
    json::Reader reader(text);
    auto skipped = reader.skip_value();
    if (skipped) (void)reader.finish();
  }
  {
    json::Reader reader(text);
    auto map = reader.read_string_map();
    if (map) (void)reader.finish();
  }
  {
    // Every typed read, one after another, as a record decoder might try them.
    json::Reader reader(text);
    (void)reader.peek();
    if (!reader.read_optional_string()) (void)reader.invalid_type("a string");
    (void)reader.read_bool();
    (void)reader.read_u64();
    (void)reader.read_u32();
    (void)reader.read_sequence([&]() -> json::Result<void> {
      auto element = reader.read_optional_value();
      if (!element) return std::unexpected(element.error());
      return {};
    });
  }
  if (value) {
    // The value form of the reader walks an already parsed document.
    auto reader = json::Reader::for_value(*value);
    auto map = reader.read_string_map();
    if (!map) FUZZ_CHECK(map.error().line == 0);
  }

  std::string escaped;
  json::write_string(escaped, text);
  auto back = json::parse(escaped);
  FUZZ_CHECK(back.has_value() && back->is_string());
  return 0;
}
