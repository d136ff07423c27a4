// The save (store/writer.cpp): the exact bytes it writes and what it keeps
// of the file it replaces; its promises to its caller beyond those bytes;
// and a tree file that another program changes while a run holds it, or
// saves that stop on their way (an exception, a waiting signal, a file
// whose times changed, a commit beside the tree refused): at each step of
// each way of saving, the save reports the change, gives up or passes the
// exception on, and leaves the file as the other program (or nobody) left
// it, with no new file beside it and no room it reserved left after it.

#include "store/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <new>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/document.h"
#include "store/paths.h"
#include "store/read_seam.h"
#include "store/reader.h"
#include "store/save_seam.h"
#include "tests/support.h"
#include "tests/test_texts.h"
#include "tests/tree_support.h"
#include "tree/tree_document.h"

namespace tilv {
namespace {

using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Lets new files into the directory `directory` while it lives, as another
// program's rename needs where the save may make none, and then closes it
// again as it was.
struct NewFilesLetIn {
  std::string directory;
  mode_t mode = 0700;
  explicit NewFilesLetIn(std::string name) : directory(std::move(name)) {
    struct stat info {};
    if (stat(directory.c_str(), &info) == 0) {
      mode = info.st_mode & 07777;
    }
    EXPECT_EQ(chmod(directory.c_str(), mode | S_IWUSR), 0);
  }
  ~NewFilesLetIn() { chmod(directory.c_str(), mode); }
  NewFilesLetIn(const NewFilesLetIn&) = delete;
  NewFilesLetIn& operator=(const NewFilesLetIn&) = delete;
};

// A tree in the saved layout with `count` root branches; 30,000 make about
// 2 MB, synced on a second thread.
std::string saved_tree(int count, const std::string& name = "t",
                       const std::vector<std::string>& collapsed = {}) {
  std::string lines;
  for (int i = 1; i <= count; ++i) {
    lines += std::to_string(i) + " galho número " + std::to_string(i) + " com algum texto\n";
  }
  return testing::tree_json(name, lines, collapsed);
}

// What another program does to the file.
enum class Change { cut_to_nothing, same_size_other_bytes, smaller_copy, renamed_over, removed };

// Does `change` to the file at `path`, of `size` bytes; returns what the
// file then holds.
std::string make_change(Change change, const std::string& path, std::size_t size) {
  std::string other = saved_tree(static_cast<int>(size / 60) + 1, "outra");
  other.resize(size, ' ');
  switch (change) {
    case Change::cut_to_nothing:
      EXPECT_EQ(truncate(path.c_str(), 0), 0);
      return "";
    case Change::same_size_other_bytes: {
      int fd = open(path.c_str(), O_WRONLY);
      EXPECT_EQ(pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
      close(fd);
      return other;
    }
    case Change::smaller_copy:
      other.resize(size / 3);
      write_file(path, other);
      return other;
    case Change::renamed_over: {
      NewFilesLetIn let_in(path.substr(0, path.rfind('/')));
      write_file(path + ".novo", other);
      EXPECT_EQ(rename((path + ".novo").c_str(), path.c_str()), 0);
      return other;
    }
    case Change::removed: {  // read_file of no file is empty too
      NewFilesLetIn let_in(path.substr(0, path.rfind('/')));
      EXPECT_EQ(unlink(path.c_str()), 0);
      return "";
    }
  }
  return {};
}

// The ways a run saves a tree it read. The in-place ways save in a
// directory that takes no new file, the document either shrinking against
// the file or growing past it, so that room is reserved after the old end
// before the overwrite. The last takes the file's own branch lines as they
// stand and collapses a branch, so the new file repeats the old one up to
// its collapsed list: copied by the kernel where the system offers the
// call, else written from the run (the portable build's way).
enum class Way { new_file, same_bytes, kept, in_place, in_place_growing, lines_repeated };

constexpr Way kEveryWay[] = {Way::new_file, Way::same_bytes,       Way::kept,
                             Way::in_place, Way::in_place_growing, Way::lines_repeated};

bool is_in_place(Way way) { return way == Way::in_place || way == Way::in_place_growing; }

// The display name a way saves under: the file's own where the bytes stay,
// a shorter one that makes every other way write, a longer one that makes
// the in-place document grow.
std::string display_name_of(Way way) {
  switch (way) {
    case Way::same_bytes:
    case Way::kept:
    case Way::lines_repeated:
      return "t";
    case Way::in_place_growing:
      return "um nome bem mais longo";
    case Way::new_file:
    case Way::in_place:
      return "u";
  }
  return {};
}

// Why the in-place way cannot be saved here, or "": its directory refuses
// new files by its mode, which binds root only as another user.
const std::string& why_in_place_cannot_run() {
  static const std::string why = testing::why_other_user_cannot_run();
  return why;
}

// Makes what a save by `way` in `dir` needs before the file is read: for
// the in-place way, the directory and the file are given to the user the
// save runs as (which changes the file's stamp, so it comes first).
void prepare_for(Way way, const TempDir& dir) {
  if (is_in_place(way)) {
    ASSERT_TRUE(testing::hand_over_to_other_user(dir));
  }
}

// The directory takes no new file for as long as this lives.
struct NoNewFiles {
  std::string directory;
  explicit NoNewFiles(const TempDir& dir) : directory(dir.path.string()) {
    EXPECT_EQ(chmod(directory.c_str(), 0555), 0);
  }
  ~NoNewFiles() { chmod(directory.c_str(), 0700); }
  NoNewFiles(const NoNewFiles&) = delete;
  NoNewFiles& operator=(const NoNewFiles&) = delete;
};

// Runs `body`, which saves in `dir` by `way` and checks the outcome: for the
// in-place way with the directory closed to new files, as a user whom its
// mode binds.
void saving_by(Way way, const TempDir& dir, const std::function<void()>& body) {
  if (!is_in_place(way)) {
    body();
    return;
  }
  testing::run_as_other_user([&] {
    NoNewFiles closed(dir);
    body();
  });
}

const CollapsedList kOneCollapsed = {"1"};

struct Loaded {
  LoadedTree tree;
};

Loaded load(const std::string& path) { return Loaded{load_tree_file(path, nullptr, false)}; }

// Reads every byte the nodes borrow, as the printout would.
std::size_t touch_texts(const NodeList& nodes) {
  std::size_t sum = 0;
  for (const Node& node : nodes) {
    for (char c : std::string_view(node.nome)) {
      sum += static_cast<unsigned char>(c);
    }
  }
  return sum;
}

SaveOutcome save_by(Way way, const std::string& path, Loaded& loaded, const WhileSyncing& meanwhile,
                    const SaveProbe& probe, const BeforeCommit& before_commit = {}) {
  const SaveContext context{path,      loaded.tree.bytes, document_slicing(nullptr),
                            meanwhile, before_commit,     &probe};
  if (way == Way::kept) {
    return keep_read_file(context);
  }
  const std::string shown = display_name_of(way);
  if (way == Way::lines_repeated) {
    return save_read_tree(Document{shown, loaded.tree.nodes, kOneCollapsed,
                                   lines_as_read(loaded.tree, loaded.tree.nodes, {})},
                          context);
  }
  return save_read_tree(Document{shown, loaded.tree.nodes, loaded.tree.collapsed}, context);
}

bool ending_signals_blocked() {
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  return sigismember(&now, SIGTERM) == 1 || sigismember(&now, SIGINT) == 1;
}

const char* way_name(Way way) {
  const char* names[] = {"new file", "same bytes",        "kept",
                         "in place", "in place, growing", "lines repeated"};
  return names[static_cast<int>(way)];
}

// Where the change comes: at the first piece, while the save waits for the
// disk, or just before it would commit.
enum class When { first_piece, meanwhile, before_commit };

TEST(ChangedFile, ChangeAtAnyStepIsReportedAndNothingSaved) {
  const Change changes[] = {Change::cut_to_nothing, Change::same_size_other_bytes,
                            Change::smaller_copy, Change::renamed_over, Change::removed};
  const When moments[] = {When::first_piece, When::meanwhile, When::before_commit};
  for (int branches : {200, 30000}) {  // synced on the calling thread, and on a second one
    for (Way way : kEveryWay) {
      for (Change change : changes) {
        for (When when : moments) {
          if ((way == Way::kept && when == When::first_piece) ||  // keeping takes no pieces
              (is_in_place(way) && !why_in_place_cannot_run().empty())) {
            continue;
          }
          SCOPED_TRACE(::testing::Message()
                       << branches << " branches, " << way_name(way) << ", change "
                       << static_cast<int>(change) << ", moment " << static_cast<int>(when));
          TempDir dir;
          const std::string path = dir.file("t.json");
          const std::string old = saved_tree(branches);
          write_file(path, old);
          prepare_for(way, dir);
          Loaded loaded = load(path);
          std::string left;
          bool changed = false;
          auto change_once = [&] {
            if (!changed) {
              changed = true;
              left = make_change(change, path, old.size());
              touch_texts(loaded.tree.nodes);  // no bus error past the cut
            }
          };
          SaveProbe probe;
          probe.at = [&](SaveStep at) {
            if ((at == SaveStep::piece_taken && when == When::first_piece) ||
                (at == SaveStep::before_commit && when == When::before_commit)) {
              change_once();
            }
          };
          auto meanwhile = [&] {
            if (when == When::meanwhile) {
              change_once();
            }
          };
          saving_by(way, dir, [&] {
            EXPECT_EQ(save_by(way, path, loaded, meanwhile, probe), SaveOutcome::file_changed);
            EXPECT_TRUE(changed);
            EXPECT_TRUE(read_file(path) == left);
            EXPECT_EQ(names_in(dir), change == Change::removed
                                         ? std::vector<std::string>{}
                                         : std::vector<std::string>{"t.json"});
            EXPECT_FALSE(ending_signals_blocked());
          });
        }
      }
    }
  }
  if (!why_in_place_cannot_run().empty()) {
    GTEST_SKIP() << "in place not run: " << why_in_place_cannot_run();
  }
}

TEST(ChangedFile, UnchangedFileIsSavedEachWay) {
  const struct {
    Way way;
    SaveOutcome outcome;
  } cases[] = {{Way::new_file, SaveOutcome::replaced},
               {Way::same_bytes, SaveOutcome::kept},
               {Way::kept, SaveOutcome::kept},
               {Way::in_place, SaveOutcome::rewritten},
               {Way::in_place_growing, SaveOutcome::rewritten},
               {Way::lines_repeated, SaveOutcome::replaced}};
  for (int branches : {200, 30000}) {
    for (const auto& c : cases) {
      if (is_in_place(c.way) && !why_in_place_cannot_run().empty()) {
        continue;
      }
      SCOPED_TRACE(::testing::Message() << branches << " branches, " << way_name(c.way));
      TempDir dir;
      const std::string path = dir.file("t.json");
      write_file(path, saved_tree(branches));
      prepare_for(c.way, dir);
      Loaded loaded = load(path);
      saving_by(c.way, dir, [&] {
        int calls = 0;
        EXPECT_EQ(save_by(c.way, path, loaded, [&] { ++calls; }, {}), c.outcome);
        EXPECT_EQ(calls, 1);
        const bool collapsed = c.way == Way::lines_repeated;
        EXPECT_TRUE(read_file(path) == saved_tree(branches, display_name_of(c.way),
                                                  collapsed ? kOneCollapsed : CollapsedList{}));
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
        // The file rewritten in place no longer shows in the texts read from it.
        EXPECT_EQ(loaded.tree.nodes.back().nome,
                  "galho número " + std::to_string(branches) + " com algum texto");
      });
    }
  }
  if (!why_in_place_cannot_run().empty()) {
    GTEST_SKIP() << "in place not run: " << why_in_place_cannot_run();
  }
}

// The bytes read are the run's own: cutting the file or writing into it
// afterwards changes none of them, and no signal handler is needed for it.
TEST(ChangedFile, BytesReadStayTheRunsWhenTheFileChanges) {
  for (Change change : {Change::cut_to_nothing, Change::same_size_other_bytes}) {
    SCOPED_TRACE(static_cast<int>(change));
    TempDir dir;
    const std::string path = dir.file("t.json");
    const std::string old = saved_tree(30000);
    write_file(path, old);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &before), 0);
    LoadedTree tree = load_tree_file(path, nullptr, false);
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the read took a bus error's handler";
    ASSERT_TRUE(tree.bytes.view() == old);
    make_change(change, path, old.size());
    EXPECT_TRUE(tree.bytes.view() == old);
    EXPECT_EQ(tree.nodes.back().nome, "galho número 30000 com algum texto");
    EXPECT_FALSE(tree.bytes.file_unchanged());
    EXPECT_FALSE(tree.bytes.unchanged_at(path));
  }
}

// A change made while the file is read, read on the calling thread or in
// slices side by side: the bytes may mix two states of the file, so the
// read gives no tree and says why. (A file renamed over the one read takes
// its last name, which changes its stamp too.)
TEST(ChangedFile, ChangeWhileTheFileIsReadGivesNoTree) {
  const Change changes[] = {Change::cut_to_nothing, Change::same_size_other_bytes,
                            Change::smaller_copy, Change::renamed_over, Change::removed};
  for (std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    for (Change change : changes) {
      SCOPED_TRACE(::testing::Message()
                   << threads << " threads, change " << static_cast<int>(change));
      TempDir dir;
      const std::string path = dir.file("t.json");
      const std::string old = saved_tree(200);
      write_file(path, old);
      const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
      ReadProbe probe;
      probe.slicing = Slicing{1024, threads};
      probe.at = [&](ReadStep) { make_change(change, path, old.size()); };
      LoadedTree tree = load_tree_file(path, nullptr, false, &probe);
      EXPECT_FALSE(tree.read_failed);
      EXPECT_TRUE(tree.changed_while_read);
      EXPECT_TRUE(tree.nodes.empty());
      EXPECT_TRUE(tree.bytes.view().empty());
    }
  }
}

// The in-place rewrite, cut to half by another program once its write is
// done (before it would cut the file to length) or once it is synced: the
// save reports the change and leaves the file as that program left it,
// never grown back with zeros. The document grows, keeps the size or
// shrinks against the file, by the length of the display name.
TEST(ChangedFile, InPlaceRewriteCutAfterItsWriteIsReported) {
  if (!why_in_place_cannot_run().empty()) {
    GTEST_SKIP() << why_in_place_cannot_run();
  }
  for (const char* name : {"um nome bem mais longo", "outro nome 13", "u"}) {
    for (SaveStep when : {SaveStep::written, SaveStep::synced}) {
      SCOPED_TRACE(::testing::Message()
                   << "name \"" << name << "\", step " << static_cast<int>(when));
      TempDir dir;
      const std::string path = dir.file("t.json");
      write_file(path, saved_tree(30000, "um nome longo"));
      prepare_for(Way::in_place, dir);
      Loaded loaded = load(path);
      std::size_t cut_to = 0;
      SaveProbe probe;
      probe.at = [&](SaveStep at) {
        if (at == when && cut_to == 0) {
          cut_to = read_file(path).size() / 2;
          ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(cut_to)), 0);
        }
      };
      const std::string shown = name;
      saving_by(Way::in_place, dir, [&] {
        EXPECT_EQ(
            save_read_tree(
                Document{shown, loaded.tree.nodes, loaded.tree.collapsed},
                SaveContext{path, loaded.tree.bytes, document_slicing(nullptr), {}, {}, &probe}),
            SaveOutcome::file_changed);
        ASSERT_GT(cut_to, 0u);
        const std::string left = read_file(path);
        EXPECT_EQ(left.size(), cut_to);
        EXPECT_EQ(left.find('\0'), std::string::npos) << "zeros where the file was cut";
        EXPECT_TRUE(left == saved_tree(30000, shown).substr(0, cut_to));
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
      });
    }
  }
}

// The in-place rewrite, its first bytes written over by another program
// once its write is done (before the size check and the cut to length),
// the file's length kept: no size or stamp taken after that shows it, and
// the read back after the sync reports the change, the other program's
// bytes left in place. The document shrinks against the file, so the
// rewrite cuts it.
TEST(ChangedFile, InPlaceRewriteWrittenOverBeforeItsCutIsReported) {
  if (!why_in_place_cannot_run().empty()) {
    GTEST_SKIP() << why_in_place_cannot_run();
  }
  TempDir dir;
  const std::string path = dir.file("t.json");
  write_file(path, saved_tree(30000, "um nome longo"));
  prepare_for(Way::in_place, dir);
  Loaded loaded = load(path);
  const std::string other = "{\"outro\": 1}";
  bool written_over = false;
  SaveProbe probe;
  probe.at = [&](SaveStep at) {
    if (at == SaveStep::written && !written_over) {
      int fd = open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
      close(fd);
      written_over = true;
    }
  };
  saving_by(Way::in_place, dir, [&] {
    EXPECT_EQ(save_read_tree(
                  Document{"u", loaded.tree.nodes, loaded.tree.collapsed},
                  SaveContext{path, loaded.tree.bytes, document_slicing(nullptr), {}, {}, &probe}),
              SaveOutcome::file_changed);
    ASSERT_TRUE(written_over);
    const std::string left = read_file(path);
    const std::string document = saved_tree(30000, "u");
    EXPECT_TRUE(left == other + document.substr(other.size())) << left.substr(0, 40);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
  });
}

// Where an exception comes from inside the save.
enum class Throw { allocation_at_a_piece, meanwhile, allocation_before_commit };

TEST(ChangedFile, ExceptionInsideTheSaveLeavesTheOldFileAndNothingElse) {
  for (int branches : {200, 30000}) {
    for (Way way : kEveryWay) {
      for (Throw where :
           {Throw::allocation_at_a_piece, Throw::meanwhile, Throw::allocation_before_commit}) {
        if ((way == Way::kept && where == Throw::allocation_at_a_piece) ||
            (is_in_place(way) && !why_in_place_cannot_run().empty())) {
          continue;
        }
        SCOPED_TRACE(::testing::Message() << branches << " branches, " << way_name(way)
                                          << ", throw " << static_cast<int>(where));
        TempDir dir;
        const std::string path = dir.file("t.json");
        const std::string old = saved_tree(branches);
        write_file(path, old);
        prepare_for(way, dir);
        Loaded loaded = load(path);
        SaveProbe probe;
        int pieces = 0;
        probe.at = [&](SaveStep at) {
          // For a new file, the first piece has then been written to it.
          if ((at == SaveStep::piece_taken && where == Throw::allocation_at_a_piece &&
               ++pieces == 1) ||
              (at == SaveStep::before_commit && where == Throw::allocation_before_commit)) {
            throw std::bad_alloc();
          }
        };
        auto meanwhile = [&] {
          if (where == Throw::meanwhile) {
            throw std::bad_alloc();
          }
        };
        saving_by(way, dir, [&] {
          EXPECT_THROW(save_by(way, path, loaded, meanwhile, probe), std::bad_alloc);
          EXPECT_TRUE(read_file(path) == old);
          EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
          EXPECT_FALSE(ending_signals_blocked());
        });
      }
    }
  }
  if (!why_in_place_cannot_run().empty()) {
    GTEST_SKIP() << "in place not run: " << why_in_place_cannot_run();
  }
}

// The waiting signal a stopped save leaves for the run: counted by a handler
// of the test's own, so that it ends nothing here.
volatile sig_atomic_t terms_taken = 0;

void take_term(int) { terms_taken = terms_taken + 1; }

// A handler for SIGTERM for as long as this lives, the previous one put
// back after.
struct TermCounted {
  struct sigaction previous {};
  TermCounted() {
    struct sigaction counting {};
    counting.sa_handler = take_term;
    sigemptyset(&counting.sa_mask);
    sigaction(SIGTERM, &counting, &previous);
    terms_taken = 0;
  }
  ~TermCounted() { sigaction(SIGTERM, &previous, nullptr); }
  TermCounted(const TermCounted&) = delete;
  TermCounted& operator=(const TermCounted&) = delete;
};

// How a save is stopped between its first write and its commit.
enum class Stop {
  signal,          // an ending signal arrives and waits
  times_changed,   // another program sets the file's times, its bytes as they were
  commit_refused,  // what the caller does as the save commits (the kept file's rename) fails
};

// The rename that follows the commit beside the tree refused (a directory
// took the tree file's name as the commit ran): the save fails, the file's
// name no longer the file read, and what the commit did is taken back,
// once. Where the commit is the save's last step (the bytes stay), nothing
// follows it to fail, and nothing is taken back.
TEST(StoppedSave, ARenameRefusedAfterTheCommitTakesTheCommitBack) {
  const struct {
    Way way;
    SaveOutcome outcome;
    int undone;
  } cases[] = {
      {Way::new_file, SaveOutcome::file_changed, 1},
      {Way::lines_repeated, SaveOutcome::file_changed, 1},
      {Way::same_bytes, SaveOutcome::kept, 0},
      {Way::kept, SaveOutcome::kept, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(way_name(c.way));
    TempDir dir;
    const std::string path = dir.file("t.json");
    const std::string old = saved_tree(200);
    write_file(path, old);
    Loaded loaded = load(path);
    int commits = 0;
    int undone = 0;
    BeforeCommit before_commit{[&] {
                                 ++commits;
                                 EXPECT_EQ(rename(path.c_str(), dir.file("aside").c_str()), 0);
                                 EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
                                 return true;
                               },
                               [&] { ++undone; }};
    EXPECT_EQ(save_by(c.way, path, loaded, {}, SaveProbe{}, before_commit), c.outcome);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(undone, c.undone);
    EXPECT_EQ(read_file(dir.file("aside")), old);
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"aside", "t.json"}));
  }
}

// A save stopped at each step between its first write (a piece of the new
// file, or in place the room reserved past the old end) and its commit: at
// its first piece, while it waits for the disk (in place: once the room is
// reserved), just before it would commit; on every way of saving. The file
// is the old tree byte for byte, with no zeros of a reserved room after it,
// and nothing stands beside it. A waiting signal reaches the run once,
// after the save; the commit beside the tree is asked for only by a save
// that commits. Where the bytes stay (the same bytes, or the file kept),
// nothing is left for a signal to spoil, so the save keeps the file and the
// signal comes after it.
TEST(StoppedSave, EveryStopBeforeTheCommitLeavesTheOldTree) {
  const struct {
    const char* what;
    Stop stop;
    When when;
    SaveOutcome writing;  // the outcome of a way that writes
    SaveOutcome keeping;  // and of one where the bytes stay
  } cases[] = {
      {"a signal at the first piece", Stop::signal, When::first_piece, SaveOutcome::failed,
       SaveOutcome::kept},
      {"a signal while the file is synced", Stop::signal, When::meanwhile, SaveOutcome::failed,
       SaveOutcome::kept},
      {"a signal before the commit", Stop::signal, When::before_commit, SaveOutcome::failed,
       SaveOutcome::kept},
      {"the times changed at the first piece", Stop::times_changed, When::first_piece,
       SaveOutcome::file_changed, SaveOutcome::file_changed},
      {"the times changed while the file is synced", Stop::times_changed, When::meanwhile,
       SaveOutcome::file_changed, SaveOutcome::file_changed},
      {"the times changed before the commit", Stop::times_changed, When::before_commit,
       SaveOutcome::file_changed, SaveOutcome::file_changed},
      {"the commit beside refused", Stop::commit_refused, When::before_commit, SaveOutcome::failed,
       SaveOutcome::failed},
  };
  TermCounted counted;
  for (int branches : {200, 30000}) {
    for (const auto& c : cases) {
      for (Way way : kEveryWay) {
        if ((way == Way::kept && c.when == When::first_piece) ||  // keeping takes no pieces
            (is_in_place(way) && !why_in_place_cannot_run().empty())) {
          continue;
        }
        SCOPED_TRACE(::testing::Message()
                     << branches << " branches, " << way_name(way) << ", " << c.what);
        TempDir dir;
        const std::string path = dir.file("t.json");
        const std::string old = saved_tree(branches);
        write_file(path, old);
        prepare_for(way, dir);
        Loaded loaded = load(path);
        terms_taken = 0;
        bool stopped = false;
        auto stop_once = [&] {
          if (stopped || c.stop == Stop::commit_refused) {
            return;
          }
          stopped = true;
          if (c.stop == Stop::signal) {
            raise(SIGTERM);
          } else {
            const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
          }
        };
        SaveProbe probe;
        probe.at = [&](SaveStep at) {
          if ((at == SaveStep::piece_taken && c.when == When::first_piece) ||
              (at == SaveStep::before_commit && c.when == When::before_commit)) {
            stop_once();
          }
        };
        auto meanwhile = [&] {
          if (c.when == When::meanwhile) {
            stop_once();
          }
        };
        int commits = 0;
        auto before_commit = [&] {
          ++commits;
          return c.stop != Stop::commit_refused;
        };
        const bool bytes_stay = way == Way::same_bytes || way == Way::kept;
        const SaveOutcome expected = bytes_stay ? c.keeping : c.writing;
        saving_by(way, dir, [&] {
          EXPECT_EQ(save_by(way, path, loaded, meanwhile, probe, BeforeCommit{before_commit, {}}),
                    expected);
          EXPECT_TRUE(stopped || c.stop == Stop::commit_refused);
          const std::string now = read_file(path);
          EXPECT_EQ(now.size(), old.size());
          EXPECT_TRUE(now == old) << "the old tree is not whole";
          EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
          EXPECT_FALSE(ending_signals_blocked());
          EXPECT_EQ(terms_taken, c.stop == Stop::signal ? 1 : 0);
          const bool commits_beside =
              expected == SaveOutcome::kept || c.stop == Stop::commit_refused;
          EXPECT_EQ(commits, commits_beside ? 1 : 0);
        });
      }
    }
  }
  if (!why_in_place_cannot_run().empty()) {
    GTEST_SKIP() << "in place not run: " << why_in_place_cannot_run();
  }
}

// A path that names another file once the save would overwrite in place,
// rename its new file into place or keep the file: the tree file was
// reached through a symbolic link, and another program pointed the link at
// another tree, leaving the file read untouched (so its own stamp is as it
// was read). The save reports the change and writes into neither: the file
// read is its old tree, with no room reserved after it, and the other tree
// as it was.
TEST(StoppedSave, PathThatNamesAnotherFileAtTheCommitIsReported) {
  for (Way way : kEveryWay) {
    if (is_in_place(way) && !why_in_place_cannot_run().empty()) {
      continue;
    }
    SCOPED_TRACE(way_name(way));
    TempDir dir;
    const std::string path = dir.file("t.json");
    const std::string old = saved_tree(200);
    const std::string other = saved_tree(150, "outra");
    write_file(dir.file("a.json"), old);
    write_file(dir.file("b.json"), other);
    ASSERT_EQ(symlink("a.json", path.c_str()), 0);
    prepare_for(way, dir);
    Loaded loaded = load(path);
    bool moved = false;
    SaveProbe probe;
    probe.at = [&](SaveStep at) {
      if (at == SaveStep::before_commit && !moved) {
        moved = true;
        // The in-place ways run in a directory closed to new names: the
        // other program opens it for the moment it moves the link.
        chmod(dir.path.c_str(), 0700);
        EXPECT_EQ(symlink("b.json", dir.file("link").c_str()), 0);
        EXPECT_EQ(rename(dir.file("link").c_str(), path.c_str()), 0);
        if (is_in_place(way)) {
          chmod(dir.path.c_str(), 0555);
        }
      }
    };
    saving_by(way, dir, [&] {
      EXPECT_EQ(save_by(way, path, loaded, {}, probe), SaveOutcome::file_changed);
      EXPECT_TRUE(moved);
      EXPECT_TRUE(read_file(dir.file("a.json")) == old) << "the file read was written";
      EXPECT_TRUE(read_file(dir.file("b.json")) == other) << "the other tree was written";
      EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.json", "b.json", "t.json"}));
    });
  }
  if (!why_in_place_cannot_run().empty()) {
    GTEST_SKIP() << "in place not run: " << why_in_place_cannot_run();
  }
}

constexpr char kExampleFile[] = R"({
  "marca": "tilvor",
  "nome": "lista",
  "galhos": [
    { "id": "1", "nome": "Compras" },
    { "id": "1.1", "nome": "pão" },
    { "id": "2", "nome": "Comprar \"pão de queijo\"" },
    { "id": "2.1", "nome": "capítulo 1" },
    { "id": "10", "nome": "Outros" }
  ],
  "recolhidos": [
    "2"
  ]
}
)";

TEST(SaveFile, WritesTheExactLayoutInIdOrder) {
  TempDir dir;
  const NodeList nodes = {{"10", "Outros"},
                          {"2.1", "capítulo 1"},
                          {"1", "Compras"},
                          {"2", "Comprar \"pão de queijo\""},
                          {"1.1", "pão"}};
  const CollapsedList collapsed = {"2", "10", "2", "x"};
  NodeList nodes_copy = nodes;
  CollapsedList collapsed_copy = collapsed;
  ASSERT_TRUE(save_file(dir.file("lista.json"), "lista", nodes_copy, collapsed_copy));
  EXPECT_EQ(read_file(dir.file("lista.json")), kExampleFile);
  EXPECT_EQ(nodes_copy, nodes);  // the caller's lists are left as they were
  EXPECT_EQ(collapsed_copy, collapsed);
}

TEST(SaveFile, EmptyTreeIsEightLines) {
  TempDir dir;
  ASSERT_TRUE(save_file(dir.file("v.json"), "v", {}, {}));
  EXPECT_EQ(read_file(dir.file("v.json")),
            "{\n  \"marca\": \"tilvor\",\n  \"nome\": \"v\",\n  \"galhos\": [\n  ],\n"
            "  \"recolhidos\": [\n  ]\n}\n");
}

TEST(SaveFile, SortsByNumberAndKeepsEquivalentIdsInTheirOrder) {
  TempDir dir;
  const NodeList nodes = {{"10", "d"}, {"1.10", "c"}, {"2", "e"}, {"01", "b2"}, {"1.9", "c0"},
                          {"1", "b1"}, {"x", "a1"},   {"", "a2"}, {"1.", "b3"}};
  ASSERT_TRUE(save_file(dir.file("o.json"), "o\t\"", nodes, {}));
  EXPECT_EQ(read_file(dir.file("o.json")),
            "{\n  \"marca\": \"tilvor\",\n  \"nome\": \"o\\t\\\"\",\n  \"galhos\": [\n"
            "    { \"id\": \"x\", \"nome\": \"a1\" },\n"
            "    { \"id\": \"\", \"nome\": \"a2\" },\n"
            "    { \"id\": \"01\", \"nome\": \"b2\" },\n"
            "    { \"id\": \"1\", \"nome\": \"b1\" },\n"
            "    { \"id\": \"1.\", \"nome\": \"b3\" },\n"
            "    { \"id\": \"1.9\", \"nome\": \"c0\" },\n"
            "    { \"id\": \"1.10\", \"nome\": \"c\" },\n"
            "    { \"id\": \"2\", \"nome\": \"e\" },\n"
            "    { \"id\": \"10\", \"nome\": \"d\" }\n"
            "  ],\n  \"recolhidos\": [\n  ]\n}\n");
}

std::string random_bytes(std::mt19937& random, std::size_t size) {
  std::string text;
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(static_cast<char>(byte(random)));
  }
  return text;
}

TEST(SaveFile, RoundTripKeepsEveryByte) {
  TempDir dir;
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    NodeList nodes;
    for (int i = 1; i <= 40; ++i) {
      nodes.push_back(testing::node(std::to_string(i), random_bytes(random, random() % 64)));
    }
    nodes.push_back(testing::node("41", std::string("\\\"\\\\\"\\", 7)));
    nodes.push_back(testing::node("42", random_bytes(random, 3) + "\\"));
    std::string path = dir.file("r.json");
    ASSERT_TRUE(save_file(path, "r", nodes, {"1"}));
    LoadedTree loaded = load_tree_file(path, nullptr, false);
    ASSERT_EQ(loaded.nodes, nodes);
    EXPECT_TRUE(loaded.collapsed.empty());  // 1 has no children, so it was dropped
  }
}

std::vector<std::string> entries_of(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SaveFile, RefusesWhatIsNoRegularFileAndLeavesNoTemporary) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("d.json"));
  ASSERT_EQ(mkfifo(dir.file("p.json").c_str(), 0644), 0);
  EXPECT_FALSE(save_file(dir.file("d.json"), "d", {{"1", "a"}}, {}));
  EXPECT_FALSE(save_file(dir.file("p.json"), "p", {{"1", "a"}}, {}));
  EXPECT_FALSE(save_file(dir.file("falta/x.json"), "x", {{"1", "a"}}, {}));
  EXPECT_EQ(entries_of(dir), (std::vector<std::string>{"d.json", "p.json"}));
}

TEST(SaveFile, KeepsModeAndSymbolicLink) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("real"));
  write_file(dir.file("real/t.json"), "old");
  ASSERT_EQ(chmod(dir.file("real/t.json").c_str(), 0640), 0);
  ASSERT_EQ(symlink("real/t.json", dir.file("link.json").c_str()), 0);
  ASSERT_TRUE(save_file(dir.file("link.json"), "link", {{"1", "a"}}, {}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.json")));
  EXPECT_EQ(load_tree_file(dir.file("real/t.json"), nullptr, false).nodes, (NodeList{{"1", "a"}}));
  struct stat info;
  ASSERT_EQ(stat(dir.file("real/t.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(entries_of(dir), (std::vector<std::string>{"link.json", "real"}));

  // A dangling link gets its target created, with the mode of a new file.
  ASSERT_EQ(symlink("real/novo.json", dir.file("dangling.json").c_str()), 0);
  mode_t mask = umask(022);
  ASSERT_TRUE(save_file(dir.file("dangling.json"), "n", {}, {}));
  umask(mask);
  ASSERT_EQ(stat(dir.file("real/novo.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("dangling.json")));
}

TEST(Save, RunsTheCallersWorkOnceOnItsOwnThread) {
  TempDir dir;
  const NodeList nodes = in_id_order({{"2", "b"}, {"1", "a"}});
  for (int round = 0; round < 2; ++round) {  // a new file, then the same bytes again
    SCOPED_TRACE(round);
    int calls = 0;
    std::thread::id caller;
    ASSERT_TRUE(save_normalized_file(dir.file("t.json"), "t", nodes, {}, [&] {
      ++calls;
      caller = std::this_thread::get_id();
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(caller, std::this_thread::get_id());
  }
  EXPECT_EQ(testing::read_file(dir.file("t.json")), testing::tree_json("t", "1 a\n2 b"));
}

// A failing save calls the caller's work at most once: not at all where it
// failed before anything needed syncing, exactly once where it got as far
// as the sync and then found the file changed (here by the work itself,
// standing in for another program).
TEST(Save, FailingSaveCallsTheWorkOnceAtMost) {
  TempDir dir;
  const std::string path = dir.file("t.json");
  {
    SCOPED_TRACE("no directory to save into");
    int calls = 0;
    EXPECT_FALSE(save_normalized_file(dir.file("falta/t.json"), "t", {}, {}, [&] { ++calls; }));
    EXPECT_EQ(calls, 0);
  }
  auto change_the_file = [&path](int& calls) {
    return [&path, &calls] {
      ++calls;
      testing::write_file(path, testing::tree_json("t", "1 outro texto, mais longo"));
    };
  };
  {
    SCOPED_TRACE("a new file, the tree changed while it was synced");
    testing::write_file(path, testing::tree_json("t", "2 b\n1 a"));
    LoadedTree loaded = load_tree_file(path, nullptr, false);
    sort_nodes(loaded.nodes);
    int calls = 0;
    const std::string name = "t";
    EXPECT_EQ(
        save_read_tree(
            Document{name, loaded.nodes, loaded.collapsed},
            SaveContext{path, loaded.bytes, document_slicing(nullptr), change_the_file(calls), {}}),
        SaveOutcome::file_changed);
    EXPECT_EQ(calls, 1);
  }
  {
    SCOPED_TRACE("the same bytes kept, the tree changed while it was synced");
    testing::write_file(path, testing::tree_json("t", "1 a\n2 b"));
    LoadedTree loaded = load_tree_file(path, nullptr, false);
    int calls = 0;
    EXPECT_EQ(keep_read_file(SaveContext{path, loaded.bytes, {}, change_the_file(calls), {}}),
              SaveOutcome::file_changed);
    EXPECT_EQ(calls, 1);
  }
}

std::string with_replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The document the writer would make of a loaded tree, byte for byte.
std::string document_of(const std::string& display_name, const NodeList& nodes,
                        const CollapsedList& collapsed) {
  const NodeList sorted = in_id_order(nodes);
  std::string bytes;
  build_document(
      Document{display_name, sorted, collapsed},
      [&bytes](std::string_view piece) {
        bytes += piece;
        return true;
      },
      document_slicing(nullptr));
  return bytes;
}

// The shortcut that skips building the document must say "the same bytes"
// exactly when the comparison of the document with the file would: a wrong
// yes would leave a file the run should have rewritten, a wrong no only costs
// time, but both are faults.
TEST(Save, SameBytesShortcutAgreesWithTheComparison) {
  const std::string lines = "1 a\n1.1 b \\\"q\\\" \\\\ \\t \\u001f é\n1.2 c\n2 d";
  const std::string saved = testing::tree_json("t", lines, {"1"});
  using ViewChange = std::function<void(CollapsedList&)>;
  const ViewChange none = [](CollapsedList&) {};
  struct Case {
    const char* what;
    std::string file;
    ViewChange change;
    bool same;
  };
  const std::vector<Case> cases = {
      {"saved layout", saved, none, true},
      {"empty tree", testing::tree_json("t", ""), none, true},
      {"no collapsed branch", testing::tree_json("t", lines), none, true},
      {"collapse what is collapsed", saved, [](CollapsedList& c) { c.push_back("1"); }, true},
      {"collapse a leaf", saved, [](CollapsedList& c) { c.push_back("2"); }, true},
      {"collapse a branch", testing::tree_json("t", lines),
       [](CollapsedList& c) { c.push_back("1"); }, false},
      {"expand", saved, [](CollapsedList& c) { c.clear(); }, false},
      {"other name in file", testing::tree_json("outra", lines, {"1"}), none, false},
      {"name differs by case", testing::tree_json("T", lines, {"1"}), none, false},
      {"unsorted branches", testing::tree_json("t", "2 d\n1 a\n1.1 b"), none, false},
      {"unsorted siblings", testing::tree_json("t", "1 a\n1.10 x\n1.9 y"), none, false},
      {"repeated id", testing::tree_json("t", "1 a\n1 b\n2 c"), none, true},
      {"collapsed id not there", testing::tree_json("t", lines, {"9"}), none, false},
      {"collapsed leaf", testing::tree_json("t", lines, {"2"}), none, false},
      {"collapsed twice", testing::tree_json("t", lines, {"1", "1"}), none, false},
      {"collapsed out of order", testing::tree_json("t", "1 a\n1.1 b\n2 c\n2.1 d", {"2", "1"}),
       none, false},
      {"escaped where the writer is not", with_replaced(saved, "\"a\"", "\"\\u0061\""), none,
       false},
      {"solidus escaped", with_replaced(saved, "\"d\"", "\"\\/\""), none, false},
      {"extra space", with_replaced(saved, "{ \"id\": \"2\"", "{  \"id\": \"2\""), none, false},
      {"no final line feed", saved.substr(0, saved.size() - 1), none, false},
      {"carriage returns", with_replaced(saved, "\n  \"nome\"", "\r\n  \"nome\""), none, false},
      {"members reordered",
       with_replaced(with_replaced(saved, "\"marca\": \"tilvor\",\n", ""), "\"nome\": \"t\",\n",
                     "\"nome\": \"t\",\n  \"marca\": \"tilvor\",\n"),
       none, false},
      {"other brand", with_replaced(saved, "tilvor", "tilvar"), none, false},
  };
  testing::TempDir dir;
  const std::string path = dir.file("t.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_file(path, c.file);
    LoadedTree loaded = load_tree_file(path, nullptr, false);
    ASSERT_FALSE(loaded.read_failed);
    CollapsedList collapsed = loaded.collapsed;
    c.change(collapsed);
    normalize_collapsed(loaded.nodes, collapsed, 0, pass_slicing(nullptr));
    const bool compared = document_of("t", loaded.nodes, collapsed) == c.file;
    EXPECT_EQ(writes_back_file_bytes(loaded, "t", ListChange{}, collapsed), compared);
    EXPECT_EQ(compared, c.same);
    // An edit may end in the same bytes, but the shortcut never assumes so.
    for (ListChange::Kind kind :
         {ListChange::Kind::one_text, ListChange::Kind::under_removed, ListChange::Kind::ids}) {
      EXPECT_FALSE(writes_back_file_bytes(loaded, "t", ListChange{kind}, collapsed));
    }
  }
}

TEST(Save, KeptFileStaysInPlaceAndDurable) {
  testing::TempDir dir;
  const std::string path = dir.file("t.json");
  const std::string bytes = testing::tree_json("t", "1 a\n2 b");
  testing::write_file(path, bytes);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  int calls = 0;
  LoadedTree loaded = load_tree_file(path, nullptr, false);
  EXPECT_EQ(keep_read_file(SaveContext{path, loaded.bytes, {}, [&calls] { ++calls; }, {}}),
            SaveOutcome::kept);
  EXPECT_EQ(calls, 1);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(testing::read_file(path), bytes);
  // What a save refuses, keeping refuses too.
  for (const std::string& name : std::vector<std::string>{"falta.json", "d.json"}) {
    SCOPED_TRACE(name);
    if (name == "d.json") {
      ASSERT_EQ(mkdir(dir.file(name).c_str(), 0700), 0);
    }
    LoadedTree nothing = load_tree_file(dir.file(name), nullptr, false);
    const std::string path_of_name = dir.file(name);
    EXPECT_EQ(keep_read_file(SaveContext{path_of_name, nothing.bytes, {}, {}, {}}),
              SaveOutcome::failed);
  }
}

}  // namespace
}  // namespace tilv
