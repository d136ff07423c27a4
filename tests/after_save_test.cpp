// Faults that come after the new tree file is in place: standard output that
// cannot be written, and a directory that cannot be synced after the
// rename. The status reports what happened to the tree, so these runs end
// with 0: a script that saw a failure would repeat an edit that happened.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "display/render.h"
#include "store/reader.h"
#include "tests/support.h"
#include "tests/tree_support.h"

namespace tilv::testing {
namespace {

const std::string kBefore = tree_json("t", "1 a");
const std::string kAfter = tree_json("t", "1 a\n2 x");

// Runs the binary in `dir` with `stdout_fd` as its standard output, under
// `prefix` (such as strace) when given, with SIGPIPE at its default as a
// shell leaves it. Returns the status; standard error goes to `err_path`.
int run_with_stdout(const TempDir& dir, const std::vector<std::string>& arguments, int stdout_fd,
                    const std::string& err_path, const std::vector<std::string>& prefix = {}) {
  Launch how;
  how.prefix = prefix;
  how.stdout_fd = stdout_fd;
  how.default_sigpipe = true;
  return finish_tool(launch_tool(dir, arguments, how, err_path), err_path).status;
}

TEST(AfterSave, UnwritableStandardOutputKeepsStatusZero) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const std::vector<Case> cases = {
      {"add", {"--sa=t", "--ag=x"}},
      {"add with the legend", {"--sa=t", "--ag=x", "--legenda"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      TempDir dir;
      TempDir logs;
      write_file(dir.file("t.json"), kBefore);
      int full = open("/dev/full", O_WRONLY);
      ASSERT_GE(full, 0);
      EXPECT_EQ(run_with_stdout(dir, c.arguments, full, logs.file("err")), 0);
      close(full);
      EXPECT_EQ(read_file(logs.file("err")), "");
      EXPECT_EQ(read_file(dir.file("t.json")), kAfter);
    }
    {
      TempDir dir;
      TempDir logs;
      write_file(dir.file("t.json"), kBefore);
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      close(ends[0]);  // nobody reads: a write raises SIGPIPE, then fails with EPIPE
      EXPECT_EQ(run_with_stdout(dir, c.arguments, ends[1], logs.file("err")), 0);
      close(ends[1]);
      EXPECT_EQ(read_file(logs.file("err")), "");
      EXPECT_EQ(read_file(dir.file("t.json")), kAfter);
    }
  }
}

// Which fsync (counting from 1) comes after the rename, in a trace of an
// undisturbed run: the one on the directory.
int fsync_after_rename(const std::string& trace) {
  std::istringstream lines(trace);
  std::string line;
  bool renamed = false;
  int count = 0;
  static const std::regex fsync_call(R"(^(\d+ +)?fsync\()");
  static const std::regex rename_call(R"(^(\d+ +)?rename(at2?)?\(.*\.tmp")");
  while (std::getline(lines, line)) {
    if (std::regex_search(line, rename_call)) {
      renamed = true;
    } else if (std::regex_search(line, fsync_call)) {
      ++count;
      if (renamed) {
        return count;
      }
    }
  }
  return 0;
}

TEST(AfterSave, DirectorySyncFailureIsNotAFailedSave) {
  TILV_SKIP_UNLESS_TRACING();
  TempDir dir;
  TempDir logs;
  int null_out = open("/dev/null", O_WRONLY);
  ASSERT_GE(null_out, 0);
  write_file(dir.file("t.json"), kBefore);
  ASSERT_EQ(run_with_stdout(dir, {"--sa=t", "--ag=x"}, null_out, logs.file("err"),
                            {"strace", "-f", "-o", logs.file("trace"), "-e",
                             "trace=fsync,rename,renameat,renameat2"}),
            0);
  int nth = fsync_after_rename(read_file(logs.file("trace")));
  ASSERT_GT(nth, 0) << read_file(logs.file("trace"));

  write_file(dir.file("t.json"), kBefore);
  TempDir out_dir;
  int out = open(out_dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  int status = run_with_stdout(dir, {"--sa=t", "--ag=x"}, out, logs.file("err"),
                               {"strace", "-f", "-o", logs.file("faults"), "-e", "trace=fsync",
                                "-e", "inject=fsync:error=EIO:when=" + std::to_string(nth)});
  close(out);
  close(null_out);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(logs.file("err")), "");
  EXPECT_NE(read_file(logs.file("faults")).find("EIO (Input/output error) (INJECTED)"),
            std::string::npos);
  EXPECT_EQ(read_file(dir.file("t.json")), kAfter);
  EXPECT_NE(read_file(out_dir.file("out")), "");  // the tree is printed
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    entries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(entries, std::vector<std::string>{"t.json"});
}

// A tree large enough that the printout is rendered in slices, and ahead
// of time while the saved file is synced.
std::string large_tree() {
  std::string lines;
  for (int i = 1; i <= 150; ++i) {
    lines += std::to_string(i) + " galho " + std::to_string(i) + "\n";
    for (int j = 1; j <= 300; ++j) {
      lines += std::to_string(i) + "." + std::to_string(j) + " ramo\n";
    }
  }
  lines.pop_back();
  return tree_json("t", lines, {"3", "150"});
}

TEST(AfterSave, PrintoutRenderedDuringTheSyncIsTheWholeTree) {
  TempDir dir;
  TempDir logs;
  write_file(dir.file("t.json"), large_tree());
  int out = open(logs.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  EXPECT_EQ(run_with_stdout(dir, {"--sa=t"}, out, logs.file("err")), 0);
  close(out);
  EXPECT_EQ(read_file(logs.file("err")), "");
  EXPECT_EQ(read_file(dir.file("t.json")), large_tree());
  // The expected printout comes from the reference printer, apart from the
  // tool's.
  LoadedTree saved = load_tree_file(dir.file("t.json"), nullptr, false);
  std::ostringstream expected;
  expected << "t\n";
  print_children_tree(saved.nodes, "", "", saved.collapsed, "", "", "", expected);
  EXPECT_EQ(read_file(logs.file("out")), expected.str());
}

// What was rendered while the new file was being synced never reaches the
// output when the save then fails.
TEST(AfterSave, FailedSyncOrRenamePrintsNothing) {
  TILV_SKIP_UNLESS_TRACING();
  for (const char* fault : {"fsync:error=EIO:when=1", "rename:error=EIO:when=1"}) {
    SCOPED_TRACE(fault);
    TempDir dir;
    TempDir logs;
    write_file(dir.file("t.json"), large_tree());
    int out = open(logs.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    int status = run_with_stdout(
        dir, {"--sa=t", "--ag=x"}, out, logs.file("err"),
        {"strace", "-f", "-o", logs.file("trace"), "-e", std::string("inject=") + fault});
    close(out);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file(logs.file("err")), "tilvor: não foi possível gravar: t.json\n");
    EXPECT_EQ(read_file(logs.file("out")), "");
    EXPECT_EQ(read_file(dir.file("t.json")), large_tree());
  }
}

// Once the tree is saved, the run takes no memory it did not have before:
// its address space capped at the commit (the tree file's rename, or the
// sync that keeps a viewed file) at what it held then, every view and edit
// still prints the whole tree with status 0, the printed way and the
// general one (a tree out of order), past the part rendered while the save
// synced. Without the memory held before the commit, the printout stopped
// part way with the out-of-memory line and status 1 over a saved edit.
TEST(AfterSave, NoMemoryIsTakenAfterTheCommit) {
#if defined(__SANITIZE_ADDRESS__) || defined(TILV_HOSTILE_SMALL)
  GTEST_SKIP() << "the sanitizers' allocator maps memory of its own";
#endif
  constexpr int kBranches = 60000;  // about 3 MB of printout, past what is rendered ahead
  const struct {
    const char* what;
    std::string tree;
  } trees[] = {
      {"in order", unsorted_tree_saved(kBranches)},
      {"out of order", unsorted_tree(kBranches)},
  };
  const std::vector<std::vector<std::string>> runs = {
      {"t"}, {"t", "--dg=1"}, {"t", "--ag=x", "--em=1"}, {"t", "--procurar=a"}, {"t", "--legenda"}};
  for (const auto& tree : trees) {
    for (const std::vector<std::string>& arguments : runs) {
      SCOPED_TRACE(::testing::Message() << tree.what << ", " << arguments.back());
      TempDir dir;
      write_file(dir.file("t.json"), tree.tree);
      RunResult free_run = run_tool_with_output(dir, arguments);
      ASSERT_EQ(free_run.status, 0) << free_run.err;
      const std::string saved = read_file(dir.file("t.json"));
      write_file(dir.file("t.json"), tree.tree);
      Launch capped;
      capped.environment = failing_syncs("none");
      capped.environment.push_back("TILV_CAP_MEMORY_AT=t.json");
      RunResult result = run_tool_with_output(dir, arguments, capped);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_TRUE(result.out == free_run.out)
          << result.out.size() << " bytes printed of " << free_run.out.size();
      EXPECT_TRUE(read_file(dir.file("t.json")) == saved);
    }
  }
}

// A tree of `count` roots.
std::string flat_tree(int count) {
  std::string lines;
  for (int i = 1; i <= count; ++i) {
    lines += std::to_string(i) + " galho " + std::to_string(i) + "\n";
  }
  lines.pop_back();
  return tree_json("t", lines);
}

// On either side of the size from which the replaced file is let go of
// beside the printout (a printout of two slices), the add saves the tree
// and prints all of it; and a run that keeps the file prints it whole too.
TEST(AfterSave, TreesAroundTheCloseBesideThePrintoutSaveAndPrintWhole) {
  const int from = static_cast<int>(2 * printout_slicing(nullptr).per_slice);
  for (int count : {from - 2, from - 1, from}) {
    SCOPED_TRACE(count);
    TempDir dir;
    write_file(dir.file("t.json"), flat_tree(count));
    RunResult added = run_in(dir, {"t", "--ag=novo"});
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.err, "");
    LoadedTree saved = load_tree_file(dir.file("t.json"), nullptr, false);
    ASSERT_EQ(saved.nodes.size(), static_cast<std::size_t>(count) + 1);
    std::string added_id = std::to_string(count + 1);
    for (const std::string& touched : {added_id, std::string()}) {
      std::ostringstream expected;
      expected << "t\n";
      print_children_tree(saved.nodes, "", "", saved.collapsed, "", "", touched, expected);
      RunResult printed = touched.empty() ? run_in(dir, {"t"}) : added;
      EXPECT_EQ(printed.status, 0);
      EXPECT_TRUE(printed.out == expected.str()) << "the printout differs";
    }
  }
}

}  // namespace
}  // namespace tilv::testing
