#include "tree/edits.h"

namespace tilv {

bool apply_collapse(const NodeList&, CollapsedList&, std::string_view, std::string& error) {
  error = "ainda não disponível";
  return false;
}
bool apply_expand(CollapsedList&, std::string_view, std::string& error) {
  error = "ainda não disponível";
  return false;
}
bool apply_search(const NodeList&, CollapsedList&, std::string_view, std::string_view,
                  std::string& error) {
  error = "ainda não disponível";
  return false;
}
void reveal_ancestors(CollapsedList&, std::string_view) {}

}  // namespace tilv
