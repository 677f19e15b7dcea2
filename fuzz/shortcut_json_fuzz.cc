// The Shortcut and ShortcutStep JSON readers, from text and from parsed
// values. A record that reads is written compact and indented and read back
// unchanged; a text that reads gives the same record from its parsed value.
// Any record is also a .qv file: the quick writer must give the YAML
// emitter's bytes, and the file must read back as the record.
#include <string>

#include "fuzz_check.h"
#include "vault/qv_fast.h"
#include "vault/qv_file.h"
#include "vault/shortcut.h"

using namespace quarvel;

namespace {

void check_file(const Shortcut& shortcut, const std::string& emitted) {
  auto file = read_qv_text(emitted);
  FUZZ_CHECK(file.has_value());
  FUZZ_CHECK(file->id == shortcut.id && file->name == shortcut.name &&
             file->description == shortcut.description && file->steps.size() == shortcut.steps.size());
  for (std::size_t i = 0; i < file->steps.size(); ++i) {
    const QvStep& read = file->steps[i];
    const ShortcutStep& wrote = shortcut.steps[i];
    FUZZ_CHECK(read.type == wrote.type && read.title == wrote.title && read.value == wrote.value &&
               read.parameter == wrote.parameter && read.params == wrote.params);
  }
  auto canonical = read_canonical_qv(emitted);
  FUZZ_CHECK(canonical.has_value());
  FUZZ_CHECK(*canonical == *file);
}

void check_round_trip(const Shortcut& shortcut) {
  std::string compact;
  write_shortcut_compact(shortcut, compact);
  auto again = read_shortcut_text(compact);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == shortcut);

  std::string pretty;
  write_shortcut_pretty(shortcut, pretty);
  auto from_pretty = read_shortcut_text(pretty);
  FUZZ_CHECK(from_pretty.has_value());
  FUZZ_CHECK(*from_pretty == shortcut);

  // A record the emitter refuses is a save error, not a fault here.
  if (auto emitted = write_qv_shortcut(shortcut)) {
    auto quick = write_canonical_qv(shortcut);
    FUZZ_CHECK(quick.has_value());
    FUZZ_CHECK(*quick == *emitted);
    check_file(shortcut, *emitted);
  }

  std::string list;
  write_shortcuts_compact({shortcut, shortcut}, list);
  auto parsed = json::parse(list);
  FUZZ_CHECK(parsed.has_value() && parsed->is_array() && parsed->size() == 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  auto shortcut = read_shortcut_text(text);
  if (shortcut) check_round_trip(*shortcut);

  auto value = json::parse(text);
  if (value) {
    auto from_value = read_shortcut_value(*value);
    if (from_value) check_round_trip(*from_value);
    if (shortcut) {
      FUZZ_CHECK(from_value.has_value());
      FUZZ_CHECK(*from_value == *shortcut);
    }
    (void)read_shortcut_step_value(*value);
  }

  {
    json::Reader reader(text);
    auto step = read_shortcut_step_json(reader);
    if (step) {
      std::string out;
      json::Writer writer(out, false);
      write_shortcut_step(*step, writer);
      json::Reader back(out);
      auto again = read_shortcut_step_json(back);
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(*again == *step);
    }
  }
  return 0;
}
