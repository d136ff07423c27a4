#include "display/render.h"

namespace tilv {

// Placeholder bodies until the display lands.
std::string color_text(std::string_view text, std::string_view code) {
  std::string out(code);
  out.append(text);
  out.append(kReset);
  return out;
}
std::string highlight_text(std::string_view text, std::string_view, bool) {
  return std::string(text);
}
void print_color_legend(std::ostream&) {}
std::vector<Node> children_of(const NodeList&, std::string_view) { return {}; }
void print_tree(const std::string& display_name, const NodeList&, const CollapsedList&,
                std::string_view, std::string_view, std::string_view, std::ostream& out) {
  out << display_name << '\n';
}

}  // namespace tilv
