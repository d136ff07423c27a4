/*
 * Pins the exact bytes of the colour constants, of text wrapped by append_colored and of the
 * colour legend.
 */
#include "display/colours.h"

#include <gtest/gtest.h>

#include <sstream>

#include "display/shown_text.h"

namespace tilv {
namespace {

TEST(Colours, SequencesAreTheExpectedBytes) {
  EXPECT_EQ(kCyan, "\x1b[36m");
  EXPECT_EQ(kPink, "\x1b[1;38;5;201m");
  EXPECT_EQ(kAmber, "\x1b[38;5;226m");
  EXPECT_EQ(kReset, "\x1b[0m");
}

// The leading "x" shows that what the string already holds is kept. Empty text still gets both
// codes, and a newline comes out as a backslash and an n.
TEST(ColorText, WrapsTextInTheCodeAndReset) {
  auto colored = [](std::string_view text, std::string_view code) {
    std::string out = "x";
    append_colored(out, text, code);
    return out;
  };
  EXPECT_EQ(colored("", kCyan), "x\x1b[36m\x1b[0m");
  EXPECT_EQ(colored("âmbar", kAmber), "x\x1b[38;5;226mâmbar\x1b[0m");
  EXPECT_EQ(colored("a\nb", kAmber), "x\x1b[38;5;226ma\\nb\x1b[0m");
}

TEST(ColorLegend, FourLinesByteForByte) {
  std::ostringstream out;
  print_legend(out, Marking::colours);
  // Accented letters are spelled as UTF-8 bytes, â as C3 A2, so this also checks how the legend's
  // literals are encoded.
  EXPECT_EQ(out.str(),
            "Legenda de cores do tilvor:\n"
            "  \x1b[36mciano\x1b[0m: id de galho recolhido (filhos ocultos)\n"
            "  \x1b[1;38;5;201mrosa\x1b[0m: trecho encontrado por --procurar\n"
            "  \x1b[38;5;226m\xC3\xA2mbar brilhante\x1b[0m: item criado/editado/movido nesta "
            "execu\xC3\xA7\xC3\xA3o\n");
}

}  // namespace
}  // namespace tilv
