// Any bytes load without crash or hang, and whatever the reader finds comes
// back from a save and a second load as the writer puts it: branches in id
// order, the collapsed list normalised. Escaping must be lossless both ways.
// The saved-layout reader must accept every saved file, and wherever it
// accepts bytes (the input, the saved file with one byte changed) it must
// find what the general scanner finds, on one thread or in slices.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/plain_tree.h"
#include "store/escape.h"
#include "store/general_scanner.h"
#include "store/reader.h"
#include "store/saved_layout_reader.h"
#include "tests/tree_support.h"
#include "tree/tree_document.h"

namespace {

std::string scratch_path(const char* name) {
  static const std::string dir = [] {
    std::string pattern = "/dev/shm/tilv-fuzz-XXXXXX";
    if (access("/dev/shm", W_OK) != 0) {
      pattern = "/tmp/tilv-fuzz-XXXXXX";
    }
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    return pattern;
  }();
  return dir + "/" + name;
}

void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::abort();
  }
  if (size > 0 && std::fwrite(data, 1, size, file) != size) {
    std::abort();
  }
  std::fclose(file);
}

std::string read_bytes(const std::string& path) {
  std::string content;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::abort();
  }
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    content.append(buffer, got);
  }
  std::fclose(file);
  return content;
}

// Whether the fast path accepted `text`; aborts when it disagrees with the
// general scanner or with itself cut into slices.
bool fast_path_agrees(std::string_view text) {
  using namespace tilv;
  SavedLayoutRead serial;
  bool accepted = read_saved_layout(text, Slicing{1, 1}, serial, nullptr);
  if (!accepted) {
    return false;
  }
  TextArena texts;
  NodeList nodes;
  CollapsedList collapsed;
  scan_tree_text(text, texts, nodes, collapsed);
  SavedLayoutRead sliced;
  if (serial.nodes != nodes || serial.collapsed != collapsed ||
      !read_saved_layout(text, Slicing{1, 3}, sliced, nullptr) || sliced.nodes != nodes ||
      sliced.collapsed != collapsed || sliced.in_id_order != serial.in_id_order ||
      serial.in_id_order != nodes_sorted(nodes) || sliced.plain_shape != serial.plain_shape) {
    std::abort();
  }
  // The plain shape the reader vouches for is the printout's own.
  PlainTree tree;
  if (serial.plain_shape !=
      plain_tree_in_order(nodes, nodes.size(), tree, shape_check_slicing(nullptr))) {
    std::abort();
  }
  // Kept as its lines, a list of the plain shape reads back line by line
  // as the nodes read; any other is read into nodes.
  SavedLayoutRead as_lines;
  BranchLines lines;
  if (!read_saved_layout(text, Slicing{1, 3}, as_lines, &lines) ||
      (lines.read != nullptr) != serial.plain_shape ||
      (lines.read == nullptr && as_lines.nodes != nodes) ||
      (lines.read != nullptr && lines.size() != nodes.size())) {
    std::abort();
  }
  std::string room(text.size(), '\0');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    char* at = room.data();
    Node node;
    lines.read(lines, i, node, texts, at);
    if (node != nodes[i]) {
      std::abort();
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tilv;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (json_unescape(json_escape(bytes)) != bytes) {
    std::abort();
  }
  std::string input = scratch_path("input.json");
  std::string saved = scratch_path("saved.json");
  write_bytes(input, data, size);
  LoadedTree loaded = load_tree_file(input, nullptr, false);

  NodeList expected_nodes = loaded.nodes;
  sort_nodes(expected_nodes);
  CollapsedList expected_collapsed = loaded.collapsed;
  normalize_collapsed(expected_nodes, expected_collapsed, 0, pass_slicing(nullptr));

  NodeList before = loaded.nodes;
  if (!save_file(saved, "t", loaded.nodes, loaded.collapsed) || loaded.nodes != before) {
    std::abort();
  }
  LoadedTree reloaded = load_tree_file(saved, nullptr, false);
  if (reloaded.nodes != expected_nodes || reloaded.collapsed != expected_collapsed ||
      !reloaded.saved_layout || !reloaded.in_id_order) {
    std::abort();
  }
  fast_path_agrees(bytes);
  std::string saved_bytes = read_bytes(saved);
  if (!fast_path_agrees(saved_bytes)) {
    std::abort();  // a file the writer wrote is not taken for its layout
  }
  if (size > 0) {
    // One byte of the saved file changed, the place and the byte drawn from
    // the input so that the fuzzer steers them.
    std::size_t at = (static_cast<std::size_t>(data[0]) * 131 + size) % saved_bytes.size();
    saved_bytes[at] = static_cast<char>(data[size - 1]);
    fast_path_agrees(saved_bytes);
  }
  std::string again = scratch_path("again.json");
  if (!save_file(again, "t", reloaded.nodes, reloaded.collapsed) ||
      read_bytes(again) != read_bytes(saved)) {
    std::abort();  // the saved form is not a fixed point
  }
  return 0;
}
