// Whole runs through the built binary where the save cannot take its usual
// way: a directory that takes no new file (the tree rewritten in place), and
// a limit on the size of the files the run may write.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support.h"

namespace tilv::testing {
namespace {

constexpr char kSaveFailed[] = "tilvor: não foi possível gravar: t.json\n";

// A tree in the saved layout of `count` root branches named `name`; 200,001
// make about 15 MB, several times the save's piece of 4 MiB.
std::string saved_tree(int count, const std::string& name = "t") {
  std::string lines;
  for (int i = 1; i <= count; ++i) {
    lines += std::to_string(i) + " reunião comprar ideia pão ação " + std::to_string(i) + "\n";
  }
  return tree_json(name, lines);
}

// A tree of `count` branches whose first half lies under branch 1: deleting
// or pruning it cuts the file to half, so that texts the printout still
// shows lie far past the new end of the file.
std::string tree_half_under_one(int count) {
  std::string lines = "1 raiz\n";
  for (int i = 1; i <= count / 2; ++i) {
    lines += "1." + std::to_string(i) + " folha que some " + std::to_string(i) + "\n";
  }
  for (int i = 2; i <= count / 2; ++i) {
    lines += std::to_string(i) + " reunião comprar ideia pão ação " + std::to_string(i) + "\n";
  }
  return tree_json("t", lines);
}

struct Outcome {
  RunResult result;
  std::string file;
  std::string out;
};

// Runs the binary on a copy of `tree` in a fresh directory, with its
// standard output in a file; with `closed` the directory then takes no new
// file (the run goes as another user when the test is root).
Outcome run_on(const std::string& tree, const std::vector<std::string>& arguments, bool closed,
               const std::vector<std::string>& prefix) {
  TempDir dir;
  TempDir logs;
  write_file(dir.file("t.json"), tree);
  Launch how;
  how.prefix = prefix;
  if (closed) {
    EXPECT_TRUE(hand_over_to_other_user(dir));
    EXPECT_EQ(chmod(dir.path.c_str(), 0555), 0);
    how.as_other_user = true;
  }
  int out = open(logs.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  how.stdout_fd = out;
  Outcome outcome;
  outcome.result =
      finish_tool(launch_tool(dir, arguments, how, logs.file("err")), logs.file("err"));
  close(out);
  chmod(dir.path.c_str(), 0755);
  outcome.file = read_file(dir.file("t.json"));
  outcome.out = read_file(logs.file("out"));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
  return outcome;
}

TEST(RewriteInPlace, LargeTreeGivesTheRegularSavesFileAndPrintout) {
  TILV_SKIP_UNLESS_OTHER_USER();
#if defined(TILV_HOSTILE_SMALL)
  constexpr int kBranches = 60001;  // still above the mapping threshold, and three pieces
#else
  constexpr int kBranches = 200001;
#endif
  const std::string tree = saved_tree(kBranches);
  const std::string other_name = saved_tree(kBranches, "u");
  const std::string halved = tree_half_under_one(kBranches);
  struct Case {
    const char* name;
    const std::string& file;
    std::vector<std::string> arguments;
  };
  const std::vector<Case> cases = {
      {"an add that moves every later byte on", tree, {"--sa=t", "--ag=NOVO", "--em=1"}},
      {"a delete that renumbers every later branch", tree, {"--sa=t", "--dg=1"}},
      {"a move", tree, {"--sa=t", "--de=1", "--para=9"}},
      {"a view of a file named otherwise inside", other_name, {"--sa=t"}},
      {"a delete that cuts the file to half", halved, {"--sa=t", "--dg=1"}},
      {"a prune that cuts the file to half", halved, {"--sa=t", "--podar=1"}},
  };
  const std::vector<std::vector<std::string>> processors = {
      {"taskset", "-c", first_allowed_processor()}, {}};
  for (const Case& c : cases) {
    for (const std::vector<std::string>& prefix : processors) {
      SCOPED_TRACE(::testing::Message()
                   << c.name << (prefix.empty() ? ", every core" : ", one core"));
      Outcome regular = run_on(c.file, c.arguments, false, prefix);
      ASSERT_EQ(regular.result.status, 0) << regular.result.err;
      ASSERT_NE(regular.file, c.file);
      Outcome in_place = run_on(c.file, c.arguments, true, prefix);
      EXPECT_EQ(in_place.result.status, 0);
      EXPECT_EQ(in_place.result.err, "");
      EXPECT_TRUE(in_place.file == regular.file) << "the file differs";
      EXPECT_TRUE(in_place.out == regular.out) << "the printout differs";
    }
  }
}

// A limit on the size of the files the run may write, below what the save
// needs, on the new file's way and in place, with SIGXFSZ ignored and at its
// default (as a shell leaves it): a failed save with the old tree whole,
// never a death by the signal.
TEST(RewriteInPlace, FileSizeLimitFailsTheSaveAndKeepsTheOldFile) {
  const std::string unsorted = unsorted_tree(2200);  // about 120 kB, saved about 150 kB
  const rlim_t between = (unsorted.size() + unsorted_tree_saved(2200).size()) / 2;
  ASSERT_GT(unsorted_tree_saved(2200).size(), unsorted.size());
  struct Case {
    const char* what;
    std::string tree;
    std::vector<std::string> arguments;
    rlim_t limit;
    bool default_sigxfsz;
    bool in_place;
  };
  const std::vector<Case> cases = {
      {"a new file past the limit", unsorted_tree(20000), {"t"}, 64 * 1024, false, false},
      {"an edit's new file, the signal at its default",
       saved_tree(20000),
       {"--sa=t", "--ag=x"},
       64 * 1024,
       true,
       false},
      {"in place, the limit between the old length and the new",
       unsorted,
       {"t"},
       between,
       false,
       true},
      {"in place, the signal at its default", unsorted, {"t"}, between, true, true},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.in_place && !why_other_user_cannot_run().empty()) {
      skipped += std::string(skipped.empty() ? "" : "; ") + c.what;
      continue;
    }
    TempDir dir;
    write_file(dir.file("t.json"), c.tree);
    Launch how;
    how.file_size_limit = c.limit;
    how.default_sigxfsz = c.default_sigxfsz;
    if (c.in_place) {
      ASSERT_TRUE(hand_over_to_other_user(dir));
      ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
      how.as_other_user = true;
    }
    RunResult result = run_tool_with_output(dir, c.arguments, how);
    chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kSaveFailed);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(read_file(dir.file("t.json")) == c.tree) << "the tree changed";
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "not run: " << skipped << " (" << why_other_user_cannot_run() << ")";
  }
}

// A view whose printout goes into a file under the limit: the tree is kept,
// only the printout is cut at the limit, and the status says the tree is
// safe.
TEST(RewriteInPlace, FileSizeLimitCutsOnlyThePrintout) {
  const std::string tree = saved_tree(20000);  // about 1.2 MB, its printout about 0.9 MB
  constexpr rlim_t kLimit = 64 * 1024;
  TempDir dir;
  TempDir logs;
  write_file(dir.file("t.json"), tree);
  Outcome whole = run_on(tree, {"--sa=t"}, false, {});
  ASSERT_GT(whole.out.size(), kLimit);
  int out = open(logs.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  Launch how;
  how.file_size_limit = kLimit;
  how.default_sigxfsz = true;
  how.stdout_fd = out;
  RunResult result =
      finish_tool(launch_tool(dir, {"--sa=t"}, how, logs.file("err")), logs.file("err"));
  close(out);
  EXPECT_EQ(result.status, 0);  // the tree is saved; only the printout failed
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(read_file(logs.file("out")) == whole.out.substr(0, kLimit));
  EXPECT_TRUE(read_file(dir.file("t.json")) == tree);
}

// A disk that cannot make the rewritten tree durable: the file's sync after
// the overwrite fails, and the run says that the save failed and prints
// nothing. The overwrite is done by then, so the file holds the new tree,
// which nothing can take back, and nothing stands beside it. Small and
// large trees alike: the rewrite syncs on the calling thread at every size.
TEST(RewriteInPlace, FailedSyncFailsTheSave) {
  TILV_SKIP_UNLESS_OTHER_USER();
  for (int count : {40, 20000}) {  // about 2 kB and 1.1 MB
    SCOPED_TRACE(count);
    TempDir dir;
    write_file(dir.file("t.json"), unsorted_tree(count));
    ASSERT_TRUE(hand_over_to_other_user(dir));
    ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
    Launch how;
    how.as_other_user = true;
    how.environment = failing_syncs("fsync,fdatasync,sync_file_range", "files");
    RunResult result = run_tool_with_output(dir, {"t"}, how);
    chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kSaveFailed);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(read_file(dir.file("t.json")) == unsorted_tree_saved(count)) << "not the new tree";
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
  }
}

}  // namespace
}  // namespace tilv::testing
