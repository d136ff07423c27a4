// The edits and the view requests through whole runs: the tree file after the
// run byte for byte, the printed tree, the message and the status.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "display/render.h"
#include "store/reader.h"
#include "tests/support.h"
#include "tests/tree_support.h"
#include "tree/edits.h"

namespace tilv::testing {
namespace {

// Runs one command line on a small saved tree and checks the printout, the message, the status and
// the bytes left in the file. Most tests are tables of EditRun rows handed to expect_runs, which
// builds the file before and the file expected after with the same tree_json. The first test
// spells the saved file out in full, and the last one also compares inodes. Colours are literal
// escape bytes, put around expected text by amber, cyan and pink.
const std::string kCyan = "\x1b[36m";
const std::string kPink = "\x1b[1;38;5;201m";
const std::string kAmber = "\x1b[38;5;226m";
const std::string kReset = "\x1b[0m";

// Wraps one piece of text with its own reset. A touched branch needs two calls, one for the id and
// one for the text, since the space between them is printed without colour.
std::string amber(const std::string& text) { return kAmber + text + kReset; }
// Goes around the id alone: the text of a collapsed branch stays plain unless a search hit in it
// is pink.
std::string cyan(const std::string& text) { return kCyan + text + kReset; }
std::string pink(const std::string& text) { return kPink + text + kReset; }

// Rows are filled by position, so a new or moved member means changing every table. Rows that fail
// leave the last two members empty.
struct EditRun {
  std::string name;
  std::string lines;  // the tree file of "t" before the run, in id order
  std::vector<std::string> collapsed;
  std::vector<std::string> arguments;  // after "--sa=t"
  // 1 or 2 for a failure, depending on the request: an unreadable number gives 2 for an add or an
  // expand, but 1 for an edit, delete, move or prune.
  int status;
  std::string out;
  std::string err;
  std::string lines_after;  // the file after; ignored when the run fails
  std::vector<std::string> collapsed_after;
};

// Each row gets its own directory, so no row sees a file saved by another. The checks are EXPECT,
// so one failing row still lets the rest run, and SCOPED_TRACE puts the row's name in the failure.
void expect_runs(const std::vector<EditRun>& runs) {
  for (const EditRun& run : runs) {
    SCOPED_TRACE(run.name);
    TempDir dir;
    const std::string before = tree_json("t", run.lines, run.collapsed);
    write_file(dir.file("t.json"), before);
    std::vector<std::string> arguments = {"--sa=t"};
    arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
    RunResult result = run_in(dir, arguments);
    EXPECT_EQ(result.status, run.status);
    EXPECT_EQ(result.out, run.out);
    EXPECT_EQ(result.err, run.err);
    // A failed run is held to the exact bytes written before it, whatever the row says in
    // lines_after. A successful one is held to a freshly built file, which also checks the list of
    // collapsed ids.
    const std::string after =
        run.status == 0 ? tree_json("t", run.lines_after, run.collapsed_after) : before;
    EXPECT_EQ(read_file(dir.file("t.json")), after);
  }
}

// "--em=12" is read as 1.2. The new branch takes that number and "café" moves from 1.2 to 1.3.
TEST(EditsRun, TypicalAddBelowACollapsedBranch) {
  TempDir dir;
  write_file(dir.file("notas.json"),
             tree_json("notas", "1 Compras\n1.1 pão\n1.2 café\n2 Trabalho", {"1"}));
  RunResult result = run_in(dir, {"--sa=notas", "--ag=leite", "--em=12"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // Branch 1 is printed open and without cyan although it is collapsed, because the added branch
  // below it has to be visible.
  EXPECT_EQ(result.out,
            "notas\n"
            "├── 1 Compras\n"
            "│   ├── 1.1 pão\n"
            "│   ├── " +
                amber("1.2") + " " + amber("leite") +
                "\n"
                "│   └── 1.3 café\n"
                "└── 2 Trabalho\n");
  // Written out by hand, not through tree_json, so the layout itself is pinned here: a mistake
  // shared by tree_json and the tool would pass the tables but not this check. "1" is still listed
  // as collapsed, so opening it for the printout was not saved.
  EXPECT_EQ(read_file(dir.file("notas.json")),
            "{\n"
            "  \"marca\": \"tilvor\",\n"
            "  \"nome\": \"notas\",\n"
            "  \"galhos\": [\n"
            "    { \"id\": \"1\", \"nome\": \"Compras\" },\n"
            "    { \"id\": \"1.1\", \"nome\": \"pão\" },\n"
            "    { \"id\": \"1.2\", \"nome\": \"leite\" },\n"
            "    { \"id\": \"1.3\", \"nome\": \"café\" },\n"
            "    { \"id\": \"2\", \"nome\": \"Trabalho\" }\n"
            "  ],\n"
            "  \"recolhidos\": [\n"
            "    \"1\"\n"
            "  ]\n"
            "}\n");
}

TEST(EditsRun, EditsRenumberAndMark) {
  expect_runs({
      {"add without a position goes behind the highest root",
       "1 a\n1.1 b\n5 c",
       {},
       {"--ag=novo"},
       0,
       "t\n├── 1 a\n│   └── 1.1 b\n├── 5 c\n└── " + amber("6") + " " + amber("novo") + "\n",
       "",
       "1 a\n1.1 b\n5 c\n6 novo",
       {}},
      {"add at a taken root moves its collapsed entry along",
       "1 a\n2 b\n2.1 c\n3 d",
       {"2"},
       {"--ag=novo", "--em=2"},
       0,
       "t\n├── 1 a\n├── " + amber("2") + " " + amber("novo") + "\n├── " + cyan("3") +
           " b\n└── 4 d\n",
       "",
       "1 a\n2 novo\n3 b\n3.1 c\n4 d",
       {"3"}},
      {"edit replaces the whole text",
       "1 a\n1.1 b",
       {},
       {"--eg=outro texto", "--em=11"},
       0,
       "t\n└── 1 a\n    └── " + amber("1.1") + " " + amber("outro texto") + "\n",
       "",
       "1 a\n1.1 outro texto",
       {}},
      {"delete closes the gap and marks nothing",
       "1 a\n1.1 b\n1.2 c\n1.2.1 d\n1.3 e\n1.3.1 f\n2 g",
       {"1.2", "1.3"},
       {"--dg=1.2"},
       0,
       "t\n├── 1 a\n│   ├── 1.1 b\n│   └── " + cyan("1.2") + " e\n└── 2 g\n",
       "",
       "1 a\n1.1 b\n1.2 e\n1.2.1 f\n2 g",
       {"1.2"}},
      // In id order as read, but an id not in the written form is not
      // renumbered by its bytes' subtree, so the renumbered list is put in
      // order again, not trusted to keep it.
      {"delete beside an id not in the written form puts the list in order",
       "1 a\n1.1 b\n1.2 c\n1.02.3 d\n1.3 e",
       {},
       {"--dg=1.2"},
       0,
       "t\n└── 1 a\n    ├── 1.1 b\n    └── 1.2 e\n",
       "",
       "1 a\n1.1 b\n1.2 e\n1.02.3 d",
       {}},
      // In id order as read, but not of the plain shape (1.1 is missing):
      // the first child of 1 is not the branch after it, so the collapsed
      // entry is not judged by that branch.
      {"a collapsed entry whose first child is not the branch after it stays",
       "1 a\n1.1.5 b\n1.2 c",
       {"1"},
       {"--eg=d", "--em=1.2"},
       0,
       "t\n└── 1 a\n    └── " + amber("1.2") + " " + amber("d") + "\n",
       "",
       "1 a\n1.1.5 b\n1.2 d",
       {"1"}},
      // A list read of the plain shape, but the add's id is not written
      // plainly: the printout does not take the shape on trust.
      {"add at an id not written plainly is printed the general way",
       "1 a\n1.1 b\n2 c",
       {},
       {"--ag=novo", "--em=1.1."},
       0,
       "t\n├── 1 a\n│   └── 1.1 b\n│       └── " + amber("1.1.") + " " + amber("novo") +
           "\n└── 2 c\n",
       "",
       "1 a\n1.1 b\n1.1. novo\n2 c",
       {}},
      // The same for a new id that sorts among a branch's children by its
      // value but is none of theirs by its bytes: 1.1.1 stays under 1.1,
      // after the new branch in the list.
      {"add at a free id not written plainly keeps the children where they are",
       "1 a\n1.1 b\n1.1.1 c\n2 d\n2.1 e",
       {},
       {"--ag=novo", "--em=1.01"},
       0,
       "t\n├── 1 a\n│   ├── 1.1 b\n│   │   └── 1.1.1 c\n│   └── " + amber("1.01") + " " +
           amber("novo") + "\n└── 2 d\n    └── 2.1 e\n",
       "",
       "1 a\n1.1 b\n1.01 novo\n1.1.1 c\n2 d\n2.1 e",
       {}},
      {"move to an id not written plainly keeps the children where they are",
       "1 a\n1.1 b\n1.1.1 c\n2 d\n2.1 e",
       {},
       {"--de=2.1", "--para=1.01"},
       0,
       "t\n├── 1 a\n│   ├── 1.1 b\n│   │   └── 1.1.1 c\n│   └── " + amber("1.01") + " " +
           amber("e") + "\n└── 2 d\n",
       "",
       "1 a\n1.1 b\n1.01 e\n1.1.1 c\n2 d",
       {}},
      {"move carries its collapsed entry and is marked at its destination",
       "1 a\n1.1 b\n1.2 c\n1.2.1 d\n2 e\n2.1 f",
       {"1.2", "2"},
       {"--de=1.2", "--para=2.1"},
       0,
       "t\n├── 1 a\n│   └── 1.1 b\n└── 2 e\n    ├── " + amber("2.1") + " " + amber("c") +
           "\n    └── 2.2 f\n",
       "",
       "1 a\n1.1 b\n2 e\n2.1 c\n2.1.1 d\n2.2 f",
       {"2", "2.1"}},
      // The moved id keeps its size, so it is written over its old bytes in
      // the run's copy of the file, which then reads as the new file does:
      // the save must write it, not keep the file as it was.
      {"move to a free place that keeps the order and every size",
       "1 a\n1.1 b\n1.1.1 c\n1.1.1.1 d\n1.1.1.1.1 e\n1.1.1.1.3 f",
       {},
       {"--de=1.1.1.1.3", "--para=1.1.1.1.2"},
       0,
       "t\n└── 1 a\n    └── 1.1 b\n        └── 1.1.1 c\n            └── 1.1.1.1 d\n"
       "                ├── 1.1.1.1.1 e\n                └── " +
           amber("1.1.1.1.2") + " " + amber("f") + "\n",
       "",
       "1 a\n1.1 b\n1.1.1 c\n1.1.1.1 d\n1.1.1.1.1 e\n1.1.1.1.2 f",
       {}},
      {"a final dot names root ten",
       "1 a\n2 b\n3 c\n4 d\n5 e\n6 f\n7 g\n8 h\n9 i\n10 j",
       {},
       {"--de=10.", "--para=1"},
       0,
       "t\n├── " + amber("1") + " " + amber("j") +
           "\n├── 2 a\n├── 3 b\n├── 4 c\n├── 5 d\n├── 6 e\n├── 7 f\n├── 8 g\n├── 9 h\n└── 10 i\n",
       "",
       "1 j\n2 a\n3 b\n4 c\n5 d\n6 e\n7 f\n8 g\n9 h\n10 i",
       {}},
      {"prune keeps the branch and marks nothing",
       "1 a\n1.1 b\n1.1.1 c\n2 d\n2.1 e",
       {"1", "1.1", "2"},
       {"--podar=1"},
       0,
       "t\n├── 1 a\n└── " + cyan("2") + " d\n",
       "",
       "1 a\n2 d\n2.1 e",
       {"2"}},
      {"text replace changes the first occurrence",
       "1 banana",
       {},
       {"--replace=[a][o]", "--em=1"},
       0,
       "t\n└── " + amber("1") + " " + amber("bonana") + "\n",
       "",
       "1 bonana",
       {}},
  });
}

// The messages show what is checked first. A move of 5 onto 5 reports the missing source, so equal
// ends are no shortcut past that check. A move from 1 to 2.1 fails because taking out 1 turns 2
// into 1, and then no 2 is left as parent. The last row pairs a valid add with a failing collapse:
// the file stays as it was, so nothing may be saved before the view requests have succeeded.
TEST(EditsRun, FailuresLeaveTheFileAsItWas) {
  const std::string tree = "1 a\n1.1 b\n2 c";
  // One collapsed id, so that a failed run which rewrote only that list would also show as a
  // changed file.
  const std::vector<std::string> collapsed = {"1"};
  expect_runs({
      {"add under a missing parent",
       tree,
       collapsed,
       {"--ag=x", "--em=9.1"},
       1,
       "",
       "tilvor: galho pai não encontrado: 9\n",
       "",
       {}},
      {"add at an invalid number",
       tree,
       collapsed,
       {"--ag=x", "--em=1.x"},
       2,
       "",
       "tilvor: numeração inválida: 1.x\n",
       "",
       {}},
      {"add at a number too large to read",
       tree,
       collapsed,
       {"--ag=x", "--em=1.99999999999"},
       2,
       "",
       "tilvor: numeração inválida: 1.99999999999\n",
       "",
       {}},
      {"edit of a missing branch",
       tree,
       collapsed,
       {"--eg=x", "--em=3"},
       1,
       "",
       "tilvor: galho não encontrado: 3\n",
       "",
       {}},
      {"edit at an invalid number",
       tree,
       collapsed,
       {"--eg=x", "--em=a"},
       1,
       "",
       "tilvor: numeração inválida para editar: a\n",
       "",
       {}},
      {"delete of a number too large to read",
       tree,
       collapsed,
       {"--dg=99999999999"},
       1,
       "",
       "tilvor: numeração inválida para deletar: 99999999999\n",
       "",
       {}},
      {"delete of a missing branch",
       tree,
       collapsed,
       {"--dg=12"},
       1,
       "",
       "tilvor: galho não encontrado: 12\n",
       "",
       {}},
      {"move of a missing branch onto itself",
       tree,
       collapsed,
       {"--de=5", "--para=5"},
       1,
       "",
       "tilvor: galho de origem não encontrado: 5\n",
       "",
       {}},
      {"move into its own subtree",
       tree,
       collapsed,
       {"--de=1", "--para=1.1"},
       1,
       "",
       "tilvor: destino dentro do próprio galho\n",
       "",
       {}},
      {"move under a parent gone once the gap closed",
       tree,
       collapsed,
       {"--de=1", "--para=2.1"},
       1,
       "",
       "tilvor: galho pai não encontrado: 2\n",
       "",
       {}},
      {"move at an invalid number",
       tree,
       collapsed,
       {"--de=1", "--para=x"},
       1,
       "",
       "tilvor: numeração inválida para mover\n",
       "",
       {}},
      {"prune of an invalid number",
       tree,
       collapsed,
       {"--podar=1.."},
       1,
       "",
       "tilvor: numeração inválida para podar: 1..\n",
       "",
       {}},
      {"replace of absent text",
       tree,
       collapsed,
       {"--replace=[zz][b]", "--em=1"},
       1,
       "",
       "tilvor: texto não encontrado no galho: zz\n",
       "",
       {}},
      {"replace of a malformed spec",
       tree,
       collapsed,
       {"--replace=[a]]", "--em=1"},
       1,
       "",
       "tilvor: formato inválido para --replace. use '[texto atual][texto novo]'\n",
       "",
       {}},
      {"collapse of a missing branch",
       tree,
       collapsed,
       {"--recolher=9"},
       1,
       "",
       "tilvor: galho não encontrado para recolher: 9\n",
       "",
       {}},
      {"expand of an invalid number",
       tree,
       collapsed,
       {"--expandir=x"},
       2,
       "",
       "tilvor: numeração inválida para expandir: x\n",
       "",
       {}},
      {"search under a missing root",
       tree,
       collapsed,
       {"--procurar=a", "--em=7"},
       1,
       "",
       "tilvor: galho não encontrado para procurar: 7\n",
       "",
       {}},
      {"a failed view request drops the run's edit",
       tree,
       collapsed,
       {"--ag=x", "--recolher=9"},
       1,
       "",
       "tilvor: galho não encontrado para recolher: 9\n",
       "",
       {}},
  });
}

// The largest part is 2147483647, the top of a signed 32-bit integer. An add at 1 would push the
// root 2147483647 to 2147483648, so it is refused as a whole, and the message names the requested
// 1, not the branch that would overflow. Without a position, the message names the computed
// 2147483648. The last row has no branch there to shift, so the largest number can be taken.
TEST(EditsRun, NumbersBeyondTheLimit) {
  expect_runs({
      {"next root past the largest part",
       "1 a\n2147483647 b",
       {},
       {"--ag=x"},
       1,
       "",
       "tilvor: numeração além do limite: 2147483648\n",
       "",
       {}},
      {"add whose shift would pass the largest part",
       "1 a\n2147483647 b",
       {},
       {"--ag=x", "--em=1"},
       1,
       "",
       "tilvor: numeração além do limite: 1\n",
       "",
       {}},
      {"move whose shift would pass the largest part",
       "1 a\n1.1 b\n2147483647 c",
       {},
       {"--de=1.1", "--para=1"},
       1,
       "",
       "tilvor: numeração além do limite: 1\n",
       "",
       {}},
      {"the largest part itself is still free to take",
       "1 a",
       {},
       {"--ag=x", "--em=2147483647."},
       0,
       "t\n├── 1 a\n└── " + amber("2147483647") + " " + amber("x") + "\n",
       "",
       "1 a\n2147483647 x",
       {}},
  });
}

// Requests of one run read the tree as the run's edit left it; a later
// request wins over an earlier one.
TEST(EditsRun, RequestsChainWithinOneRun) {
  // "casa" and "Casa" differ only in case, and a search for the first leaves 2.1 alone, which
  // shows that case counts.
  const std::string tree = "1 a\n1.1 b\n1.1.1 uma casa\n1.2 c\n2 d\n2.1 Casa\n3 e";
  // After an add at 1, the collapse of 1 meets the new leaf, not the old branch now at 2, and a
  // leaf gets no entry. A bare --recolher closes 1, 1.1 and 2; the search for "casa" then opens 1
  // and 1.1, which leaves "2". What a search opens is saved as open, unlike the path to an edited
  // branch, which keeps its entries. The search for "b" leaves the hit 1.1 collapsed, and the
  // entry for the leaf 1.1.1 is dropped.
  expect_runs({
      {"collapse after an add at 1 reads the new numbering",
       "1 a\n1.1 b\n2 c",
       {},
       {"--ag=x", "--em=1", "--recolher=1"},
       0,
       "t\n├── " + amber("1") + " " + amber("x") + "\n├── 2 a\n│   └── 2.1 b\n└── 3 c\n",
       "",
       "1 x\n2 a\n2.1 b\n3 c",
       {}},
      {"a delete that removes the search root fails the search",
       tree,
       {},
       {"--dg=3", "--em=3", "--procurar=e"},
       1,
       "",
       "tilvor: galho não encontrado para procurar: 3\n",
       "",
       {}},
      {"a search opens what a collapse of the same run closed",
       tree,
       {},
       {"--recolher", "--procurar=casa"},
       0,
       "t\n├── 1 a\n│   ├── 1.1 b\n│   │   └── 1.1.1 uma " + pink("casa") +
           "\n│   └── 1.2 c\n├── " + cyan("2") + " d\n└── 3 e\n",
       "",
       tree,
       {"2"}},
      {"a search opens the path but not the hit",
       tree,
       {"1", "1.1", "1.1.1"},
       {"--procurar=b"},
       0,
       "t\n├── 1 a\n│   ├── " + cyan("1.1") + " " + pink("b") + "\n│   └── 1.2 c\n├── 2 d\n" +
           "│   └── 2.1 Casa\n└── 3 e\n",
       "",
       tree,
       {"1.1"}},
      {"a search within a subtree highlights only there",
       tree,
       {"1", "2"},
       {"--procurar=Casa", "--em=2"},
       0,
       "t\n├── " + cyan("1") + " a\n├── 2 d\n│   └── 2.1 " + pink("Casa") + "\n└── 3 e\n",
       "",
       tree,
       {"1"}},
      {"an expand removes what the collapse added",
       tree,
       {"1.1"},
       {"--recolher=1", "--expandir=1"},
       0,
       "t\n├── 1 a\n│   ├── " + cyan("1.1") +
           " b\n│   └── 1.2 c\n├── 2 d\n│   └── 2.1 Casa\n└── 3 e\n",
       "",
       tree,
       {"1.1"}},
      {"an edit deep below collapsed branches shows its path on screen only",
       tree,
       {"1", "1.1"},
       {"--eg=novo", "--em=111"},
       0,
       "t\n├── 1 a\n│   ├── 1.1 b\n│   │   └── " + amber("1.1.1") + " " + amber("novo") +
           "\n│   └── 1.2 c\n├── 2 d\n│   └── 2.1 Casa\n└── 3 e\n",
       "",
       "1 a\n1.1 b\n1.1.1 novo\n1.2 c\n2 d\n2.1 Casa\n3 e",
       {"1", "1.1"}},
  });
}

// An edit that leaves every branch as it was keeps the saved file itself
// (same inode, same bytes); one that changes a byte of a branch writes a new
// file. Either way the printout marks the touched branch.
TEST(EditsRun, AnEditThatChangesNothingKeepsTheFile) {
  // Needs no status or error text, since every case succeeds. Unlike EditRun it has no collapsed
  // ids, so the branches alone decide whether the file is kept.
  struct Case {
    std::string name;
    std::vector<std::string> arguments;  // after "--sa=t"
    std::string out;
    std::string lines_after;
    bool kept;
  };
  const std::string lines = "1 a\n1.1 b\n2 c";
  // The printout with no mark at all, expected when a leaf is pruned: there are no children to
  // remove, and a prune marks nothing.
  const std::string plain = "t\n├── 1 a\n│   └── 1.1 b\n└── 2 c\n";
  // The cases come in pairs, one that leaves the branches equal and one that changes them, for
  // edit, replace and prune. A tool that always kept the file, or always replaced it, would fail
  // half of them.
  const Case cases[] = {
      {"the same text",
       {"--eg=b", "--em=1.1"},
       "t\n├── 1 a\n│   └── " + amber("1.1") + " " + amber("b") + "\n└── 2 c\n",
       lines,
       true},
      {"another text",
       {"--eg=B", "--em=1.1"},
       "t\n├── 1 a\n│   └── " + amber("1.1") + " " + amber("B") + "\n└── 2 c\n",
       "1 a\n1.1 B\n2 c",
       false},
      {"a replace by the same text",
       {"--replace=[c][c]", "--em=2"},
       "t\n├── 1 a\n│   └── 1.1 b\n└── " + amber("2") + " " + amber("c") + "\n",
       lines,
       true},
      {"a replace by another text",
       {"--replace=[c][cd]", "--em=2"},
       "t\n├── 1 a\n│   └── 1.1 b\n└── " + amber("2") + " " + amber("cd") + "\n",
       "1 a\n1.1 b\n2 cd",
       false},
      {"a prune of a leaf", {"--podar=2"}, plain, lines, true},
      {"a prune of a branch with children",
       {"--podar=1"},
       "t\n├── 1 a\n└── 2 c\n",
       "1 a\n2 c",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("t.json");
    write_file(path, tree_json("t", lines));
    struct stat before {};
    // Has to come after the write and before the run, as it records the inode of the file the run
    // starts from. ASSERT stops the test here, because the comparison below means nothing without
    // it.
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::vector<std::string> arguments = {"--sa=t"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    RunResult result = run_in(dir, arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(path), tree_json("t", c.lines_after));
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // For a kept file the bytes are equal whether or not it was written anew, so only the inode
    // can tell the two apart. Comparing with `kept` checks both directions: a changed tree must
    // also be in a new file, not written over the old one.
    EXPECT_EQ(after.st_ino == before.st_ino, c.kept);
  }
}

// A tree read of the plain shape keeps it through an edit's renumbering, and
// through what the edit appends when that is written plainly, so that the
// printout then takes the shape on trust. The tree is printed in three
// slices at least; each edit renumbers or appends at the start, inside, or
// past the end of the list, with collapsed branches inside and outside what
// it renumbers, and the last appends an id not written plainly. Each
// printout is held to the reference printer of the tree as saved.
TEST(EditsRun, EditedTreesOfThePlainShapePrintAsTheReferenceDoes) {
  std::string lines;
  for (int i = 1; i <= 90; ++i) {
    std::string root = std::to_string(i);
    lines += root + " r\n";
    for (int j = 1; j <= 30; ++j) {
      std::string child = root + "." + std::to_string(j);
      lines += child + " c\n";
      for (int k = 1; k <= 4; ++k) {
        lines += child + "." + std::to_string(k) + " g\n";
      }
    }
  }
  lines.pop_back();
  ASSERT_GE(90 * 151, 3 * static_cast<int>(printout_slicing(nullptr).per_slice));
  const std::string file = tree_json("t", lines, {"3", "20.5", "45.2", "59"});
  const std::vector<std::vector<std::string>> edits = {
      {"--ag=novo", "--em=1"},      {"--ag=novo", "--em=30.15"},
      {"--ag=novo", "--em=30.31"},  {"--ag=novo", "--em=91."},
      {"--de=2", "--para=45.3"},    {"--de=50.7", "--para=1"},
      {"--de=59", "--para=20.5.2"}, {"--dg=10"},
      {"--ag=novo", "--em=30.015"},
  };
  for (const std::vector<std::string>& edit : edits) {
    SCOPED_TRACE(edit.back());
    TempDir dir;
    write_file(dir.file("t.json"), file);
    std::vector<std::string> arguments = {"--sa=t"};
    arguments.insert(arguments.end(), edit.begin(), edit.end());
    RunResult result = run_in(dir, arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    std::string touched =
        edit[0] == "--dg=10" ? "" : auto_dot_id_arg(edit.back().substr(edit.back().find('=') + 1));
    LoadedTree saved = load_tree_file(dir.file("t.json"), nullptr, false);
    CollapsedList shown = saved.collapsed;
    reveal_ancestors(shown, touched);
    std::ostringstream expected;
    expected << "t\n";
    print_children_tree(saved.nodes, "", "", shown, "", "", touched, expected);
    EXPECT_TRUE(result.out == expected.str()) << "the printout differs";
  }
}

}  // namespace
}  // namespace tilv::testing
