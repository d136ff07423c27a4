/*
 * Gathers the legend of the chosen marking in one string and hands it to the stream in a single
 * insertion.
 */
#include "display/colours.h"

#include <ostream>
#include <string>

#include "display/shown_text.h"

namespace tilv {

void print_legend(std::ostream& out, Marking marking) {
  std::string legend;
  if (marking == Marking::colours) {
    legend = "Legenda de cores do tilvor:\n  ";
    // append_colored ends each name with the reset code, so the explanation added after it stands
    // uncoloured.
    append_colored(legend, "ciano", kCyan);
    legend += ": id de galho recolhido (filhos ocultos)\n  ";
    append_colored(legend, "rosa", kPink);
    legend += ": trecho encontrado por --procurar\n  ";
    append_colored(legend, "âmbar brilhante", kAmber);
    legend += ": item criado/editado/movido nesta execução\n";
    out << legend;
    return;
  }
  // The marks as the printout writes them, the explanations as the
  // colours' legend words them.
  legend = "Legenda das marcas do tilvor:\n";
  // The mark " (+)" begins with the space that parts it from a branch's text; substr(1) drops it,
  // leaving "  (+)" after the indent.
  legend.append("  ").append(kPlainCollapsedMark.substr(1));
  legend += " no fim da linha: galho recolhido (filhos ocultos)\n";
  legend.append("  ").append(kPlainHitOpen).append("texto").append(kPlainHitClose);
  legend += ": trecho encontrado por --procurar\n";
  legend.append("  ").append(kPlainTouchedMark.substr(1));
  legend += " no fim da linha: item criado/editado/movido nesta execução\n";
  out << legend;
}

}  // namespace tilv
