// The .qv reader (libyaml underneath) and its quick path for the writer's
// own layout. Whatever the quick reader accepts, the full reader reads the
// same; a text that loads is written with the .qv writer and loaded again:
// the same shortcut comes back, through the quick path as well, and the quick
// writer gives the YAML emitter's very bytes.
#include <string>

#include "base/unicode.h"
#include "fuzz_check.h"
#include "vault/qv_fast.h"
#include "vault/qv_file.h"
#include "vault/yaml_tree.h"

using namespace quarvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  // The tree alone: every node index it hands out must be inside the tree.
  if (auto doc = yaml::parse_document(text)) {
    std::size_t budget = 1u << 16;
    const auto top = doc->children(doc->root());
    std::vector<std::uint32_t> pending(top.begin(), top.end());
    while (!pending.empty() && budget-- > 0) {
      const yaml::Node& node = doc->node(pending.back());
      pending.pop_back();
      const auto children = doc->children(node);
      if (node.kind == yaml::NodeKind::mapping) FUZZ_CHECK(children.size() % 2 == 0);
      if (node.kind == yaml::NodeKind::scalar) (void)doc->text(node);
      for (std::uint32_t child : children) pending.push_back(child);
    }
  }

  if (unicode::is_valid_utf8(text)) {
    if (auto quick = read_canonical_qv(text)) {
      auto full = read_qv_text(text);
      FUZZ_CHECK(full.has_value());
      FUZZ_CHECK(*full == *quick);
    }
  }

  auto shortcut = parse_shortcut_text(text, "Fuzz Folder");
  if (!shortcut) return 0;
  FUZZ_CHECK(shortcut->category == "Fuzz Folder");
  FUZZ_CHECK(shortcut->actions_count == shortcut->steps.size());
  FUZZ_CHECK(!shortcut->id.empty());

  auto written = write_qv_shortcut(*shortcut);
  FUZZ_CHECK(written.has_value());
  auto canonical = write_canonical_qv(*shortcut);
  FUZZ_CHECK(canonical.has_value());
  FUZZ_CHECK(*canonical == *written);
  auto quick = read_canonical_qv(*written);
  FUZZ_CHECK(quick.has_value());
  auto again = parse_shortcut_text(*written, "Fuzz Folder");
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *shortcut);
  auto rewritten = write_qv_shortcut(*again);
  FUZZ_CHECK(rewritten.has_value());
  FUZZ_CHECK(parse_shortcut_text(*rewritten, "Fuzz Folder") == *shortcut);
  return 0;
}
