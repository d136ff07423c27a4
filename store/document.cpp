#include "store/document.h"

#include <algorithm>

#include "store/escape.h"
#include "store/tree_file.h"
#include "tree/tree_document.h"

namespace tilv {

namespace {

// A piece is handed over once it holds this much.
constexpr std::size_t kChunk = std::size_t{4} << 20;

struct Builder {
  const PieceSink& take;
  std::string buffer;
  bool ok = true;
};

void hand_over(Builder& builder) {
  if (builder.ok && !builder.buffer.empty()) {
    builder.ok = builder.take(builder.buffer);
  }
  builder.buffer.clear();
}

void hand_over_when_full(Builder& builder) {
  if (builder.buffer.size() >= kChunk) {
    hand_over(builder);
  }
}

void put_node(Builder& builder, const Node& node, bool last) {
  builder.buffer += "    { \"id\": \"";
  append_escaped(builder.buffer, node.id);
  builder.buffer += "\", \"nome\": \"";
  append_escaped(builder.buffer, node.nome);
  builder.buffer += last ? "\" }\n" : "\" },\n";
  hand_over_when_full(builder);
}

void put_nodes(Builder& builder, const NodeList& nodes, const std::vector<std::size_t>& order) {
  for (std::size_t i = 0; i < order.size() && builder.ok; ++i) {
    prefetch_texts_in_order(nodes, order, i);
    put_node(builder, nodes[order[i]], i + 1 == order.size());
  }
}

void put_collapsed(Builder& builder, const CollapsedList& collapsed) {
  for (std::size_t i = 0; i < collapsed.size() && builder.ok; ++i) {
    builder.buffer += "    \"";
    append_escaped(builder.buffer, collapsed[i]);
    builder.buffer += i + 1 == collapsed.size() ? "\"\n" : "\",\n";
    hand_over_when_full(builder);
  }
}

// Room for the whole document of a small tree, or for one piece of a large
// one. A whole piece for a small tree costs the tool little, but it made
// every save of a sanitizer build several times slower.
std::size_t first_reserve(const Document& document) {
  std::size_t estimate = 256 + document.nodes.size() * 64 + document.collapsed.size() * 16;
  return std::min(estimate, kChunk + 4096);
}

}  // namespace

bool build_document(const Document& document, const PieceSink& take) {
  Builder builder{take, {}};
  builder.buffer.reserve(first_reserve(document));
  builder.buffer += "{\n  \"marca\": \"";
  append_escaped(builder.buffer, marca());
  builder.buffer += "\",\n  \"nome\": \"";
  append_escaped(builder.buffer, document.display_name);
  builder.buffer += "\",\n  \"galhos\": [\n";
  put_nodes(builder, document.nodes, document.order);
  builder.buffer += "  ],\n  \"recolhidos\": [\n";
  put_collapsed(builder, document.collapsed);
  builder.buffer += "  ]\n}\n";
  hand_over(builder);
  return builder.ok;
}

}  // namespace tilv
