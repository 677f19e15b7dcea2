// A small YAML tree over libyaml: one document read into nodes that keep what
// the shortcut files need (repeated keys, plain versus quoted scalars, tags),
// and an emitter for writing them.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::yaml {

inline constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";

enum class NodeKind : std::uint8_t { scalar, sequence, mapping };

/// One node. Aliases are followed: an alias is the index of its anchor's node,
/// so a node may be reached from several parents. Texts and child lists live
/// in the document (see `Document::text`, `Document::tag`, `Document::children`).
struct Node {
  NodeKind kind = NodeKind::scalar;
  bool plain = false;  // a scalar written without quotes or block indicator
  std::uint32_t text_offset = 0;
  std::uint32_t text_size = 0;
  std::uint32_t tag_offset = 0;
  std::uint32_t tag_size = 0;  // 0: no tag was given
  /// Sequences: the items. Mappings: key, value, key, value... in text order,
  /// repeated keys included.
  std::uint32_t first_child = 0;
  std::uint32_t child_count = 0;
};

/// Nesting deeper than this makes a text invalid.
inline constexpr std::size_t kMaxDepth = 256;
/// Upper bound of a document's size with every alias expanded (nodes plus
/// scalar bytes), so that alias bombs are refused.
inline constexpr std::uint64_t kMaxExpandedSize = std::uint64_t{1} << 24;

class Document {
 public:
  [[nodiscard]] const Node& root() const { return nodes_[root_]; }
  [[nodiscard]] const Node& node(std::uint32_t index) const { return nodes_[index]; }
  /// A scalar's text.
  [[nodiscard]] std::string_view text(const Node& n) const {
    return std::string_view(texts_).substr(n.text_offset, n.text_size);
  }
  /// The tag as resolved by the parser; empty when none was given.
  [[nodiscard]] std::string_view tag(const Node& n) const {
    return std::string_view(texts_).substr(n.tag_offset, n.tag_size);
  }
  [[nodiscard]] std::span<const std::uint32_t> children(const Node& n) const {
    return std::span<const std::uint32_t>(edges_).subspan(n.first_child, n.child_count);
  }

 private:
  friend std::expected<Document, std::string> parse_document(std::string_view);
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> edges_;
  std::string texts_;
  std::uint32_t root_ = 0;
};

/// Parses a text holding exactly one YAML document. Fails on a syntax error
/// anywhere, on no document or a second one, on an alias to an unknown anchor
/// or to a node that is still open, and beyond the limits above.
std::expected<Document, std::string> parse_document(std::string_view text);

/// Writes one block-style document. Every call after a failure does nothing;
/// `finish` reports the first failure.
class Emitter {
 public:
  Emitter();
  ~Emitter();
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  void begin_mapping();
  void end_mapping();
  void begin_sequence();
  void end_sequence();
  /// A plain scalar; for keys known to read back as themselves.
  void plain(std::string_view text);
  /// A double-quoted scalar: reads back as exactly `text`, whatever it holds.
  void quoted(std::string_view text);
  /// Ends the document and gives its text.
  std::expected<std::string, std::string> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarvel::yaml
