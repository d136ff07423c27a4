// A run that changes no branch of a file the writer made (a collapse, an
// expand, a search, a collapsed id that names no branch, another name), or
// only one branch's text, takes the file's branch lines as they stand
// instead of formatting them again, but for the edited one. The same tree in a file the writer did
// not make is formatted: both runs must leave the same file and print the same tree, for a file
// read into memory and one mapped, and for branch lines of one piece and of several.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.h"

namespace tilv::testing {
namespace {

// `roots` branches, each with two children, the second child of every tenth
// collapsed; texts hold an `a` in most branches and an escaped quote in some.
struct Tree {
  std::string lines;
  std::vector<std::string> collapsed;
};

Tree tree_of(int roots) {
  Tree tree;
  for (int i = 1; i <= roots; ++i) {
    std::string id = std::to_string(i);
    tree.lines += id + " raiz " + id + (i % 7 == 0 ? " com \\\"aspas\\\"" : "") + "\n";
    tree.lines += id + ".1 folha casa " + id + "\n";
    tree.lines += id + ".2 ramo " + id + "\n";
    tree.lines += id + ".2.1 fim " + id + "\n";
    if (i % 10 == 0) {
      tree.collapsed.push_back(id + ".2");
    }
  }
  tree.collapsed.push_back("999999.1");  // names no branch: dropped by any save
  return tree;
}

// The same tree and lists in a file the writer would not write: one more
// space after the opening brace.
std::string not_in_saved_layout(const std::string& saved) {
  EXPECT_EQ(saved.substr(0, 2), "{\n");
  return "{ " + saved.substr(1);
}

// Ids written otherwise than the rules write them sort among the branches
// under another: the lines a prune removes are then not all the lines right
// after its branch, and every line is formatted.
TEST(ViewSaveRun, PruneAmongIdsWrittenOtherwiseGivesTheFormattedFile) {
  const std::string lines = "1 a\n01.1 b\n1.2 c\n1.2.1 d\n2 e\n";
  for (const std::string& at : {std::string("1"), std::string("01"), std::string("2")}) {
    SCOPED_TRACE("--podar=" + at);
    const std::string saved = tree_json("t", lines);
    TempDir as_read;
    write_file(as_read.file("t.json"), saved);
    RunResult copied = run_in(as_read, {"t", "--podar=" + at});
    TempDir formatted;
    write_file(formatted.file("t.json"), not_in_saved_layout(saved));
    RunResult written = run_in(formatted, {"t", "--podar=" + at});
    EXPECT_EQ(copied.status, written.status);
    EXPECT_EQ(copied.out, written.out);
    EXPECT_EQ(copied.err, written.err);
    if (copied.status == 0) {
      EXPECT_EQ(read_file(as_read.file("t.json")), read_file(formatted.file("t.json")));
    }
  }
}

TEST(ViewSaveRun, LinesAsReadGiveTheFormattedFileAndPrintout) {
  // Some two hundred runs in process, large trees among them, through the
  // ordered ring: some 40 s under the sanitizers, so a deadline past that.
  const Deadline deadline(140, "the runs' ordered ring");
  std::vector<std::vector<std::string>> requests = {
      {"t"},
      {"t", "--recolher"},
      {"t", "--expandir"},
      {"t", "--recolher=3"},
      {"t", "--procurar=casa"},
      {"t", "--procurar=raiz", "--em=5"},
  };
  // About 6 KB (read into memory), 1.5 MB (mapped, one piece of lines) and
  // 9 MB (mapped, several pieces).
  for (int roots : {50, 12000, 70000}) {
    const Tree tree = tree_of(roots);
    const std::string last = std::to_string(roots) + ".2.1";
    const std::string middle = std::to_string(roots / 2) + ".1";
    requests.resize(6);
    for (const std::string& at : {std::string("1"), middle, last}) {
      requests.push_back({"t", "--em=" + at, "--eg=novo \"texto\" mais longo que o de antes"});
      requests.push_back({"t", "--em=" + at,
                          std::string("--replace=[") +
                              (at == "1"    ? "raiz"
                               : at == last ? "fim"
                                            : "folha") +
                              "][x]"});
    }
    requests.push_back({"t", "--em=1", "--eg=raiz 1"});  // the same text: the file kept
    // Prunes: a subtree in the middle, the last one (its branch then ends
    // the list), a subtree of one line, a leaf (nothing pruned).
    for (const std::string& at : {std::string("1"), std::to_string(roots),
                                  middle.substr(0, middle.size() - 2) + ".2", last}) {
      requests.push_back({"t", "--podar=" + at});
    }
    for (const std::string& name : {std::string("t"), std::string("outro")}) {
      const std::string saved = tree_json(name, tree.lines, tree.collapsed);
      for (const std::vector<std::string>& arguments : requests) {
        std::string shown;
        for (const std::string& argument : arguments) {
          shown += " " + argument;
        }
        SCOPED_TRACE(std::to_string(roots) + " roots, named " + name + ":" + shown);
        TempDir as_read;
        write_file(as_read.file("t.json"), saved);
        RunResult copied = run_in(as_read, arguments);
        TempDir formatted;
        write_file(formatted.file("t.json"), not_in_saved_layout(saved));
        RunResult written = run_in(formatted, arguments);
        EXPECT_EQ(copied.status, 0) << copied.err;
        EXPECT_EQ(copied.status, written.status);
        EXPECT_TRUE(copied.out == written.out);
        EXPECT_TRUE(copied.err == written.err);
        EXPECT_TRUE(read_file(as_read.file("t.json")) == read_file(formatted.file("t.json")));
        EXPECT_EQ(names_in(as_read), std::vector<std::string>{"t.json"});
      }
    }
  }
}

// A view of a saved tree of the plain shape reads only the branches its
// collapsed list names: whatever that list holds, the view keeps or
// rewrites the file and hides exactly what the general way does, on a tree
// of one slice of lines and on one of several.
TEST(ViewSaveRun, AViewFromTheLinesHidesWhatTheCollapsedListNames) {
  const Deadline deadline(60, "the runs' ordered ring");
  for (int roots : {50, 12000}) {
    const std::string last = std::to_string(roots);
    const std::vector<std::vector<std::string>> lists = {
        {"2", "1"},                                  // out of order, both with children
        {"1", "1", last + ".2", "3"},                // a repeat; the last branch with children
        {"01", "x", "2.", "1.1"},                    // not valid ids; a leaf
        {last + ".2.1", "7", "1.2", last + ".9.1"},  // the last line, a leaf; one missing
        {"3.2", "2.2", "1.2", "1"},                  // descending
    };
    for (const std::vector<std::string>& collapsed : lists) {
      std::string shown;
      for (const std::string& entry : collapsed) {
        shown += " " + entry;
      }
      SCOPED_TRACE(std::to_string(roots) + " roots, collapsed" + shown);
      const std::string saved = tree_json("t", tree_of(roots).lines, collapsed);
      TempDir as_read;
      write_file(as_read.file("t.json"), saved);
      RunResult from_lines = run_in(as_read, {"t"});
      TempDir formatted;
      write_file(formatted.file("t.json"), not_in_saved_layout(saved));
      RunResult general = run_in(formatted, {"t"});
      EXPECT_EQ(from_lines.status, 0) << from_lines.err;
      EXPECT_TRUE(from_lines.out == general.out);
      EXPECT_EQ(from_lines.err, general.err);
      EXPECT_TRUE(read_file(as_read.file("t.json")) == read_file(formatted.file("t.json")));
    }
  }
}

}  // namespace
}  // namespace tilv::testing
