/*
 * Parses one YAML document with libyaml into a flat Document. Nodes sit in an array, their scalar
 * and tag bytes are appended to one string addressed by 32-bit offset and size, and each
 * collection's children are a contiguous run of edges. Events are handled in one pass: a stack of
 * open collections gathers children in a shared pending list. Aliases reuse the anchored node's
 * index, so nodes can be shared. Each node's size with aliases expanded is tracked, and inputs
 * that would grow past kMaxExpandedSize are refused. The Emitter wraps the libyaml emitter, writes
 * into a string and keeps the first error.
 */
#include "vault/yaml_tree.h"

#include <fmt/format.h>
#include <yaml.h>

#include <climits>
#include <string>
#include <unordered_map>
#include <utility>

namespace quarvel::yaml {
namespace {

std::string parser_problem(const yaml_parser_t& parser) {
  const char* problem = parser.problem != nullptr ? parser.problem : "syntax error";
  return fmt::format("{} at line {} column {}", problem, parser.problem_mark.line + 1,
                     parser.problem_mark.column + 1);
}

// A null pointer, such as an absent anchor or tag, becomes an empty view.
std::string_view text_of(const yaml_char_t* text) {
  return text == nullptr ? std::string_view{}
                         : std::string_view(reinterpret_cast<const char*>(text));
}

struct ParserGuard {
  yaml_parser_t parser{};
  bool ready = false;
  // The parser is deleted only if initialize succeeded.
  ParserGuard() { ready = yaml_parser_initialize(&parser) != 0; }
  ~ParserGuard() {
    if (ready) yaml_parser_delete(&parser);
  }
  ParserGuard(const ParserGuard&) = delete;
  ParserGuard& operator=(const ParserGuard&) = delete;
};

struct EventGuard {
  yaml_event_t event{};
  // The event is deleted at the end of every loop iteration, early returns included.
  ~EventGuard() { yaml_event_delete(&event); }
};

}  // namespace

std::expected<Document, std::string> parse_document(std::string_view text) {
  // Offsets into the document's text store are 32-bit.
  if (text.size() > (std::size_t{1} << 28)) return std::unexpected(std::string("text too large"));
  ParserGuard guard;
  if (!guard.ready) return std::unexpected(std::string("cannot start the YAML parser"));
  yaml_parser_set_input_string(&guard.parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());

  Document document;
  auto& nodes = document.nodes_;
  auto& texts = document.texts_;
  // This is a guess of one node per 16 bytes plus 8. A 1600-byte text reserves 108.
  nodes.reserve(text.size() / 16 + 8);
  texts.reserve(text.size());
  // Per node: its size with aliases expanded, and whether it is still open.
  std::vector<std::uint64_t> sizes;
  // True between a collection's start and end events, so aliases to it can be refused.
  std::vector<bool> open;
  sizes.reserve(nodes.capacity());
  open.reserve(nodes.capacity());
  struct Frame {
    std::uint32_t node;
    std::uint64_t size;
    std::size_t first_pending;  // where its children start in `pending`
  };
  std::vector<Frame> stack;
  std::vector<std::uint32_t> pending;  // children of the open collections
  // A reused anchor name overwrites the entry, so later aliases bind to the most recent node.
  std::unordered_map<std::string, std::uint32_t> anchors;
  int documents = 0;
  bool have_root = false;

  // The offset is taken before appending, so offset and length address exactly the bytes just
  // added.
  auto store = [&](const yaml_char_t* bytes, std::size_t size, std::uint32_t& offset,
                   std::uint32_t& length) {
    offset = static_cast<std::uint32_t>(texts.size());
    length = static_cast<std::uint32_t>(size);
    texts.append(reinterpret_cast<const char*>(bytes), size);
  };
  auto add_node = [&](Node node, const yaml_char_t* anchor,
                      const yaml_char_t* tag) -> std::uint32_t {
    if (tag != nullptr) {
      std::string_view t = text_of(tag);
      store(tag, t.size(), node.tag_offset, node.tag_size);
    }
    auto index = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(node);
    sizes.push_back(0);
    open.push_back(false);
    if (anchor != nullptr) anchors[std::string(text_of(anchor))] = index;
    return index;
  };
  // With no open collection, the node becomes the root, and a second top-level node is an error.
  // Otherwise it joins the parent's pending children and adds its expanded size to the parent's.
  // Example: a mapping holding scalar "ab" (3) and an alias to it reaches 1 + 3 + 3 = 7.
  auto attach = [&](std::uint32_t index, std::uint64_t size) -> std::expected<void, std::string> {
    if (size > kMaxExpandedSize) return std::unexpected(std::string("document too large"));
    if (stack.empty()) {
      if (have_root) return std::unexpected(std::string("second root node"));
      document.root_ = index;
      have_root = true;
      return {};
    }
    Frame& parent = stack.back();
    pending.push_back(index);
    parent.size += size;
    if (parent.size > kMaxExpandedSize) return std::unexpected(std::string("document too large"));
    return {};
  };
  auto open_collection = [&](NodeKind kind, const yaml_char_t* anchor,
                             const yaml_char_t* tag) -> std::expected<void, std::string> {
    if (stack.size() >= kMaxDepth) return std::unexpected(std::string("nesting too deep"));
    Node node;
    node.kind = kind;
    std::uint32_t index = add_node(node, anchor, tag);
    open[index] = true;
    // The size starts at 1 for the collection itself. first_pending marks where its children
    // begin.
    stack.push_back({index, 1, pending.size()});
    return {};
  };
  // The children are copied to edges_ as one run, and pending is cut back so the parent's earlier
  // children stay in place. Inner collections close first, so their runs come before their
  // parents'.
  auto close_collection = [&]() -> std::expected<void, std::string> {
    Frame frame = stack.back();
    stack.pop_back();
    Node& node = nodes[frame.node];
    node.first_child = static_cast<std::uint32_t>(document.edges_.size());
    node.child_count = static_cast<std::uint32_t>(pending.size() - frame.first_pending);
    document.edges_.insert(document.edges_.end(),
                           pending.begin() + static_cast<std::ptrdiff_t>(frame.first_pending),
                           pending.end());
    pending.resize(frame.first_pending);
    open[frame.node] = false;
    // The full size is kept so later aliases to this node add its expanded size.
    sizes[frame.node] = frame.size;
    return attach(frame.node, frame.size);
  };

  for (;;) {
    EventGuard ev;
    if (yaml_parser_parse(&guard.parser, &ev.event) == 0) {
      return std::unexpected(parser_problem(guard.parser));
    }
    std::expected<void, std::string> step;
    switch (ev.event.type) {
      case YAML_STREAM_END_EVENT:
        // The stream must have held exactly one document, and that document must have a root.
        if (documents != 1 || !have_root)
          return std::unexpected(std::string("expected one document"));
        return document;
      case YAML_DOCUMENT_START_EVENT:
        if (++documents > 1) return std::unexpected(std::string("more than one document"));
        break;
      case YAML_SCALAR_EVENT: {
        const auto& scalar = ev.event.data.scalar;
        Node node;
        node.kind = NodeKind::scalar;
        node.plain = scalar.style == YAML_PLAIN_SCALAR_STYLE;
        store(scalar.value, scalar.length, node.text_offset, node.text_size);
        // A node of size 1 plus its bytes: "abc" gives 4.
        std::uint64_t size = 1 + scalar.length;
        std::uint32_t index = add_node(node, scalar.anchor, scalar.tag);
        sizes[index] = size;
        step = attach(index, size);
        break;
      }
      case YAML_ALIAS_EVENT: {
        auto found = anchors.find(std::string(text_of(ev.event.data.alias.anchor)));
        if (found == anchors.end()) return std::unexpected(std::string("unknown anchor"));
        // An alias to a collection still open would make the node contain itself.
        if (open[found->second]) return std::unexpected(std::string("alias to an enclosing node"));
        // The same index is attached again and its full size is counted each time, so nested
        // aliases multiply and hit the size limit.
        step = attach(found->second, sizes[found->second]);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
        step = open_collection(NodeKind::sequence, ev.event.data.sequence_start.anchor,
                               ev.event.data.sequence_start.tag);
        break;
      case YAML_MAPPING_START_EVENT:
        step = open_collection(NodeKind::mapping, ev.event.data.mapping_start.anchor,
                               ev.event.data.mapping_start.tag);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        step = close_collection();
        break;
      // Stream start, document end and other events need no action.
      default:
        break;
    }
    // A default step holds a value, so events that set nothing pass.
    if (!step) return std::unexpected(step.error());
  }
}

// --- Emitter -------------------------------------------------------------

struct Emitter::Impl {
  yaml_emitter_t emitter{};
  bool ready = false;
  std::string out;
  std::string error;

  // This appends libyaml's output to out and reports success to libyaml.
  static int write(void* data, unsigned char* buffer, size_t size) {
    static_cast<Impl*>(data)->out.append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  // If initialized is false, the event was never built and there is nothing to delete. Only the
  // first error is kept. After an error, later events are deleted without being emitted.
  void emit(yaml_event_t& event, bool initialized) {
    if (!initialized) {
      if (error.empty()) error = "invalid YAML event (a text that is not UTF-8?)";
      return;
    }
    if (!error.empty()) {
      yaml_event_delete(&event);
      return;
    }
    if (yaml_emitter_emit(&emitter, &event) == 0) {
      error = emitter.problem != nullptr ? emitter.problem : "YAML emitter error";
    }
  }
};

Emitter::Emitter() : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  if (yaml_emitter_initialize(&impl.emitter) == 0) {
    impl.error = "cannot start the YAML emitter";
    return;
  }
  impl.ready = true;
  yaml_emitter_set_output(&impl.emitter, &Impl::write, &impl);
  yaml_emitter_set_unicode(&impl.emitter, 1);
  yaml_emitter_set_width(&impl.emitter, -1);  // never fold a line
  yaml_emitter_set_break(&impl.emitter, YAML_LN_BREAK);
  yaml_event_t event;
  // The stream and document starts are sent here, so callers only add the body. The document start
  // is implicit, which means no "---" line.
  impl.emit(event, yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING) != 0);
  impl.emit(event, yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1) != 0);
}

Emitter::~Emitter() {
  if (impl_->ready) yaml_emitter_delete(&impl_->emitter);
}

void Emitter::begin_mapping() {
  yaml_event_t event;
  impl_->emit(event, yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1,
                                                         YAML_BLOCK_MAPPING_STYLE) != 0);
}

void Emitter::end_mapping() {
  yaml_event_t event;
  impl_->emit(event, yaml_mapping_end_event_initialize(&event) != 0);
}

void Emitter::begin_sequence() {
  yaml_event_t event;
  impl_->emit(event, yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1,
                                                          YAML_BLOCK_SEQUENCE_STYLE) != 0);
}

void Emitter::end_sequence() {
  yaml_event_t event;
  impl_->emit(event, yaml_sequence_end_event_initialize(&event) != 0);
}

namespace {

// libyaml takes scalar lengths as int. A longer text is reported as an invalid event.
bool fits_int(std::string_view text) {
  return text.size() <= static_cast<std::size_t>(INT_MAX);
}

}  // namespace

void Emitter::plain(std::string_view text) {
  yaml_event_t event;
  bool ok =
      fits_int(text) &&
      yaml_scalar_event_initialize(
          &event, nullptr, nullptr, reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
          static_cast<int>(text.size()), 1, 1, YAML_PLAIN_SCALAR_STYLE) != 0;
  // A failed check or initialization goes to emit as uninitialized and becomes the error.
  impl_->emit(event, ok);
}

void Emitter::quoted(std::string_view text) {
  yaml_event_t event;
  bool ok =
      fits_int(text) &&
      yaml_scalar_event_initialize(
          &event, nullptr, nullptr, reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
          static_cast<int>(text.size()), 0, 1, YAML_DOUBLE_QUOTED_SCALAR_STYLE) != 0;
  impl_->emit(event, ok);
}

// Ends the document, implicitly, and the stream. The text is returned only if no step along the
// way failed.
std::expected<std::string, std::string> Emitter::finish() {
  yaml_event_t event;
  impl_->emit(event, yaml_document_end_event_initialize(&event, 1) != 0);
  impl_->emit(event, yaml_stream_end_event_initialize(&event) != 0);
  if (!impl_->error.empty()) return std::unexpected(impl_->error);
  return std::move(impl_->out);
}

}  // namespace quarvel::yaml
