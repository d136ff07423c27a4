// The printed tree and the legend through whole runs: what reaches standard
// output, byte for byte, from a tree file and a command line.

#include <gtest/gtest.h>

#include "display/render.h"
#include "tests/support.h"

namespace tilv::testing {
namespace {

// Each tree test writes one tree file into a fresh directory, runs the tool there and compares
// status, standard output and standard error exactly. Table rows go through expect_runs, while the
// legend has two tests without a tree. Expected printouts are joined from these four escape
// strings and plain text, so a colour or reset in the wrong place fails the row.
const std::string C(kCyan);
const std::string P(kPink);
const std::string A(kAmber);
const std::string R(kReset);

// Spelled out as bytes instead of built from C, P and A, so a changed colour constant cannot
// change the expectation with it. A hex escape takes in every hex digit that follows: a letter
// from a to f right after \xA2 would become part of it.
const std::string kLegend =
    "Legenda de cores do tilvor:\n"
    "  \x1b[36mciano\x1b[0m: id de galho recolhido (filhos ocultos)\n"
    "  \x1b[1;38;5;201mrosa\x1b[0m: trecho encontrado por --procurar\n"
    "  \x1b[38;5;226m\xC3\xA2mbar brilhante\x1b[0m: item criado/editado/movido nesta "
    "execu\xC3\xA7\xC3\xA3o\n";

TEST(DisplayRun, LegendAloneWithoutATree) {
  TempDir dir;
  RunResult result = run_in(dir, {"--legenda"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kLegend);
  EXPECT_EQ(result.err, "");
}

TEST(DisplayRun, LegendAloneFromTheBinary) {
  TempDir dir;
  RunResult result = spawn_tool(dir, {"--legenda"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kLegend);
  EXPECT_EQ(result.err, "");
}

// Holds no status or error text, because expect_runs demands 0 and an empty one. `arguments` is
// the whole command line, tree name included.
struct PrintedRun {
  std::string name;
  std::string tree;  // the tree file's name, without ".json"
  std::string lines;
  std::vector<std::string> collapsed;
  std::vector<std::string> arguments;
  std::string out;
};

void expect_runs(const std::vector<PrintedRun>& runs) {
  for (const PrintedRun& run : runs) {
    SCOPED_TRACE(run.name);
    TempDir dir;
    write_file(dir.file(run.tree + ".json"), tree_json(run.tree, run.lines, run.collapsed));
    RunResult result = run_in(dir, run.arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, run.out);
    EXPECT_EQ(result.err, "");
  }
}

// Needs the tree file reader and writer.
TEST(DisplayRun, PrintsTheTreeFromItsFile) {
  expect_runs({
      {"collapsed branch, then one empty line and the legend",
       "notas",
       "1 Compras\n1.1 pão\n2 Trabalho",
       {"1"},
       {"--sa=notas", "--legenda"},
       "notas\n├── " + C + "1" + R + " Compras\n└── 2 Trabalho\n\n" + kLegend},
      {"control bytes read from the file are shown escaped",
       "t",
       "1 a\\u001b[2Jb\n2 c\\nd",
       {},
       {"t"},
       "t\n├── 1 a\\u001b[2Jb\n└── 2 c\\nd\n"},
  });
}

// Needs the tree file, the add and edit operations and the search.
TEST(DisplayRun, ShowsWhatTheRunTouchedAndFound) {
  // Trace of the searches: "as" splits "casa" into c, as, a, in the header too, and opens
  // collapsed 1 because 1.1 matches. With --em=1 the header and "asa" at 2 stay plain although
  // both contain it.
  expect_runs({
      {"an add at 1.2 opens its collapsed parent in the printout only",
       "notas",
       "1 Compras\n1.1 pão\n1.2 café\n2 Trabalho",
       {"1"},
       {"--sa=notas", "--ag=leite", "--em=12"},
       "notas\n├── 1 Compras\n│   ├── 1.1 pão\n│   ├── " + A + "1.2" + R + " " + A + "leite" + R +
           "\n│   └── 1.3 café\n└── 2 Trabalho\n"},
      {"an edited collapsed branch is amber and keeps its children hidden",
       "t",
       "1 a\n1.1 b",
       {"1"},
       {"--sa=t", "--eg=novo", "--em=1"},
       "t\n└── " + A + "1" + R + " " + A + "novo" + R + "\n"},
      {"a search without a root marks the header and every text",
       "casa",
       "1 mesa\n1.1 casa\n2 asa",
       {"1"},
       {"--sa=casa", "--procurar=as"},
       "c" + P + "as" + R + "a\n├── 1 mesa\n│   └── 1.1 c" + P + "as" + R + "a\n└── 2 " + P + "as" +
           R + "a\n"},
      {"a search within 1 leaves the header and branch 2 plain",
       "casa",
       "1 mesa\n1.1 casa\n2 asa",
       {"1"},
       {"--sa=casa", "--procurar=as", "--em=1"},
       "casa\n├── 1 mesa\n│   └── 1.1 c" + P + "as" + R + "a\n└── 2 asa\n"},
  });
}

}  // namespace
}  // namespace tilv::testing
