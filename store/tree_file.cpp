/*
 * Bodies for the tree-file functions that work on their arguments alone and touch no disk: loading
 * returns a default LoadedTree and saving returns false.
 */
#include "store/tree_file.h"

namespace tilv {

// Placeholder bodies until the tree file lands.
const std::string& marca() {
  // Built once, on the first call, so the reference handed out stays valid after the return.
  static const std::string brand = "tilvor";
  return brand;
}
std::string tree_file_path(std::string_view tree_name) { return std::string(tree_name) + ".json"; }
std::string display_name_of(std::string_view path) { return std::string(path); }
std::string json_escape(std::string_view text) { return std::string(text); }
std::string json_unescape(std::string_view text) { return std::string(text); }
LoadedTree load_tree_file(const std::string&) { return {}; }
bool save_file(const std::string&, const std::string&, const NodeList&, const CollapsedList&) {
  return false;
}
TreeLock::~TreeLock() {}
bool lock_tree(const std::string&, TreeLock&, std::string&) { return true; }
void unlock_tree(TreeLock&) {}

}  // namespace tilv
