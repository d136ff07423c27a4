#include "display/colours.h"

#include <ostream>
#include <string>

#include "display/shown_text.h"

namespace tilv {

std::string color_text(std::string_view text, std::string_view code) {
  std::string out;
  append_colored(out, text, code);
  return out;
}

namespace {

void print_color_legend(std::ostream& out) {
  std::string legend = "Legenda de cores do tilvor:\n";
  legend += "  " + color_text("ciano", kCyan) + ": id de galho recolhido (filhos ocultos)\n";
  legend += "  " + color_text("rosa", kPink) + ": trecho encontrado por --procurar\n";
  legend += "  " + color_text("âmbar brilhante", kAmber) +
            ": item criado/editado/movido nesta execução\n";
  out << legend;
}

}  // namespace

void print_legend(std::ostream& out, Marking marking) {
  if (marking == Marking::colours) {
    print_color_legend(out);
    return;
  }
  // The marks as the printout writes them, the explanations as the
  // colours' legend words them.
  std::string legend = "Legenda das marcas do tilvor:\n";
  legend.append("  ").append(kPlainCollapsedMark.substr(1));
  legend += " no fim da linha: galho recolhido (filhos ocultos)\n";
  legend.append("  ").append(kPlainHitOpen).append("texto").append(kPlainHitClose);
  legend += ": trecho encontrado por --procurar\n";
  legend.append("  ").append(kPlainTouchedMark.substr(1));
  legend += " no fim da linha: item criado/editado/movido nesta execução\n";
  out << legend;
}

}  // namespace tilv
