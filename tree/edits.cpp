#include "tree/edits.h"

namespace tilv {

// Placeholder bodies until the edits land; each refuses without changing anything.
bool add_node(NodeList&, CollapsedList&, std::string_view, std::string_view, std::string&,
              int& status, std::string& error) {
  status = 1;
  error = "ainda não disponível";
  return false;
}
bool edit_node(NodeList&, std::string_view, std::string_view, std::string& error) {
  error = "ainda não disponível";
  return false;
}
bool delete_node(NodeList&, CollapsedList&, std::string_view, std::string& error) {
  error = "ainda não disponível";
  return false;
}
bool move_node(NodeList&, CollapsedList&, std::string_view, std::string_view, std::string& error) {
  error = "ainda não disponível";
  return false;
}
bool prune_node(NodeList&, CollapsedList&, std::string_view, std::string& error) {
  error = "ainda não disponível";
  return false;
}
bool replace_node_text(NodeList&, std::string_view, std::string_view, std::string& error) {
  error = "ainda não disponível";
  return false;
}

}  // namespace tilv
