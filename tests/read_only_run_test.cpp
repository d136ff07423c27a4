// A run that keeps the file's own bytes writes nothing, so it needs no
// right to write: on a read-only file system, or on a file the user may
// read but not write, a view and a collapse, an expand or a search that
// changes nothing print the tree with status 0. An edit still fails with
// the save message, and nothing is left behind. So does the save itself
// where its document repeats the file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "store/document.h"
#include "store/reader.h"
#include "store/writer.h"
#include "tests/support.h"

namespace tilv::testing {
namespace {

constexpr char kSaveFailed[] = "tilvor: não foi possível gravar: t.json\n";

const std::string& saved() {
  static const std::string tree = tree_json("t", "1 a\n1.1 b\n2 c\n2.1 d", {"2"});
  return tree;
}

struct Case {
  const char* name;
  std::vector<std::string> arguments;
  bool keeps;  // else an edit, refused
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"a view", {"t"}, true},
      {"a collapse of a collapsed branch", {"t", "--recolher=2"}, true},
      {"an expand of an open branch", {"t", "--expandir=1"}, true},
      {"a search that opens nothing", {"t", "--procurar=b"}, true},
      {"an add", {"t", "--ag=x"}, false},
      {"an edit", {"t", "--em=1", "--eg=y"}, false},
  };
  return all;
}

// The run in `dir`, as `how` says, with its standard output.
RunResult run_with_output(const TempDir& dir, const std::vector<std::string>& arguments,
                          Launch how) {
  TempDir logs;
  EXPECT_TRUE(hand_over_to_other_user(logs));
  int out = open(logs.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  how.stdout_fd = out;
  RunResult result =
      finish_tool(launch_tool(dir, arguments, how, logs.file("err")), logs.file("err"));
  close(out);
  result.out = read_file(logs.file("out"));
  return result;
}

// Runs every case in `dir`, which the run may not write into, and holds it
// to the same case on a writable copy.
void expect_kept_or_refused(const TempDir& dir, const Launch& how) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    TempDir writable;
    write_file(writable.file("t.json"), saved());
    RunResult expected = run_with_output(writable, c.arguments, {});
    RunResult result = run_with_output(dir, c.arguments, how);
    if (c.keeps) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.out, expected.out);
      EXPECT_FALSE(result.out.empty());
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, kSaveFailed);
      EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(read_file(dir.file("t.json")), saved());
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
  }
}

// A read-only view of a directory, bound over another, for as long as the
// object lives.
struct ReadOnlyBind {
  TempDir source;
  TempDir view;
  bool mounted = false;
  ReadOnlyBind() {
    write_file(source.file("t.json"), saved());
    chmod(source.path.c_str(), 0755);
    mounted = mount(source.path.c_str(), view.path.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (mounted && mount(nullptr, view.path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                         nullptr) != 0) {
      umount(view.path.c_str());
      mounted = false;
    }
  }
  ~ReadOnlyBind() {
    if (mounted) {
      umount(view.path.c_str());
    }
  }
  ReadOnlyBind(const ReadOnlyBind&) = delete;
  ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;
};

// A read-only file system needs a mount, so root; as any user, a file of
// mode 0444 in a directory of the user's own made 0555 (as root, given to
// the user nobody, whom the modes bind) makes the same state: nothing there
// may be written.
TEST(ReadOnlyRun, AFileThatMayNotBeWrittenIsShown) {
  TILV_SKIP_UNLESS_OTHER_USER();
  {
    SCOPED_TRACE("a file of mode 0444");
    TempDir dir;
    write_file(dir.file("t.json"), saved());
    ASSERT_EQ(chmod(dir.file("t.json").c_str(), 0444), 0);
    ASSERT_TRUE(hand_over_to_other_user(dir));
    ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
    Launch how;
    how.as_other_user = true;
    expect_kept_or_refused(dir, how);
    chmod(dir.path.c_str(), 0755);
  }
  ReadOnlyBind bound;
  if (!bound.mounted) {
    note_not_run("a read-only file system: no bind mount can be made here (it needs root)");
    return;
  }
  for (bool other_user : {false, true}) {
    SCOPED_TRACE(other_user ? "a read-only file system, as another user"
                            : "a read-only file system, as the owner");
    Launch how;
    how.as_other_user = other_user;
    expect_kept_or_refused(bound.view, how);
  }
}

// The save itself, not the run's shortcut that keeps the file: a document
// that repeats the file byte for byte, on a file the save may not open for
// writing, opens it for reading and keeps it; one that differs fails, with
// the file as it was.
void expect_same_bytes_kept(const TempDir& dir) {
  const std::string path = dir.file("t.json");
  for (bool same : {true, false}) {
    SCOPED_TRACE(same ? "the same bytes" : "other bytes");
    LoadedTree loaded = load_tree_file(path, nullptr, false);
    const std::string name = same ? "t" : "u";
    EXPECT_EQ(save_read_tree(Document{name, loaded.nodes, loaded.collapsed},
                             SaveContext{path, loaded.bytes, document_slicing(nullptr), {}, {}}),
              same ? SaveOutcome::kept : SaveOutcome::failed);
    EXPECT_EQ(read_file(path), saved());
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
  }
}

TEST(ReadOnlyRun, TheSameBytesAreKeptWhereTheFileMayNotBeWritten) {
  TILV_SKIP_UNLESS_OTHER_USER();
  {
    SCOPED_TRACE("a file of mode 0444");
    TempDir dir;
    write_file(dir.file("t.json"), saved());
    ASSERT_EQ(chmod(dir.file("t.json").c_str(), 0444), 0);
    ASSERT_TRUE(hand_over_to_other_user(dir));
    run_as_other_user([&] { expect_same_bytes_kept(dir); });
  }
  ReadOnlyBind bound;
  if (!bound.mounted) {
    note_not_run("a read-only file system: no bind mount can be made here (it needs root)");
    return;
  }
  SCOPED_TRACE("a read-only file system");
  expect_same_bytes_kept(bound.view);
}

}  // namespace
}  // namespace tilv::testing
