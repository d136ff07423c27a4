// The save's promises to its caller beyond the bytes of the file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <thread>
#include <utility>

#include "store/document.h"
#include "store/paths.h"
#include "store/reader.h"
#include "store/writer.h"
#include "tests/support.h"
#include "tests/tree_support.h"
#include "tree/tree_document.h"

namespace tilv {
namespace {

using testing::TempDir;

TEST(Save, RunsTheCallersWorkOnceOnItsOwnThread) {
  TempDir dir;
  // Listed out of order on purpose: the file must follow `order`, so branch 1 comes first in the
  // text checked at the end.
  const NodeList nodes = {{"2", "b"}, {"1", "a"}};
  const std::vector<std::size_t> order = sorted_order(nodes);
  for (int round = 0; round < 2; ++round) {  // a new file, then the same bytes again
    SCOPED_TRACE(round);
    int calls = 0;
    // A default thread id names no thread, so the comparison below also fails if the work never
    // ran.
    std::thread::id caller;
    ASSERT_TRUE(save_normalized_file(dir.file("t.json"), "t", nodes, order, {}, [&] {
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
    // The directory "falta" is never made, so no new file can be created in it and the save fails
    // before there is anything to sync.
    EXPECT_FALSE(save_normalized_file(dir.file("falta/t.json"), "t", {}, {}, {}, [&] { ++calls; }));
    EXPECT_EQ(calls, 0);
  }
  // Makes the work for one save. It holds `calls` by reference, so the counter must outlive the
  // save it is handed to.
  auto change_the_file = [&path](int& calls) {
    return [&path, &calls] {
      ++calls;
      testing::write_file(path, testing::tree_json("t", "1 outro texto, mais longo"));
    };
  };
  {
    SCOPED_TRACE("a new file, the tree changed while it was synced");
    // The branches are out of order, so the document differs from the file and the save cannot end
    // by keeping the bytes that are there.
    testing::write_file(path, testing::tree_json("t", "2 b\n1 a"));
    LoadedTree loaded = load_tree_file(path);
    const std::vector<std::size_t> order = sorted_order(loaded.nodes);
    int calls = 0;
    EXPECT_EQ(save_read_tree(path, "t", loaded.nodes, order, loaded.collapsed, loaded.bytes,
                             LinesAsRead{}, document_slicing(), change_the_file(calls)),
              SaveOutcome::file_changed);
    EXPECT_EQ(calls, 1);
  }
  {
    SCOPED_TRACE("the same bytes kept, the tree changed while it was synced");
    // Already sorted, so these bytes are what a save would write. Keeping them must still notice a
    // change made during the sync, although nothing is written.
    testing::write_file(path, testing::tree_json("t", "1 a\n2 b"));
    LoadedTree loaded = load_tree_file(path);
    int calls = 0;
    EXPECT_EQ(keep_read_file(path, loaded.bytes, change_the_file(calls)),
              SaveOutcome::file_changed);
    EXPECT_EQ(calls, 1);
  }
}

TEST(Save, NewFileNamesAreTheirTreeFilesAlone) {
  EXPECT_EQ(temp_file_name("notas.json", 4242, 17), ".notas.json.4242-17.tmp");
  EXPECT_TRUE(is_temp_file_name_of(".notas.json.4242-17.tmp", "notas.json"));
  // "notas" begins the same way, but what follows it is ".json.4242-17.tmp" and not just the two
  // numbers. "otas.json" fails at the start, since the name must stand right after the dot.
  EXPECT_FALSE(is_temp_file_name_of(".notas.json.4242-17.tmp", "notas"));
  EXPECT_FALSE(is_temp_file_name_of(".notas.json.4242-17.tmp", "otas.json"));
  // A long name is cut, and the cut name is then no other file's form but
  // its own, so that its leftovers can be cleared.
  const std::string prefix(200, 'n');
  // 255 bytes, as long as a file name may commonly be. Uncut, the dot, the numbers and ".tmp"
  // would bring the new file's name to 281 bytes, which could not be created.
  const std::string long_name = prefix + std::string(50, 'x') + ".json";
  const std::string cut = temp_file_name(long_name, 4294967295UL, 999999999UL);
  EXPECT_LE(cut.size(), 255u);
  EXPECT_FALSE(is_temp_file_name_of(cut, prefix));
  EXPECT_TRUE(is_temp_file_name_of(cut, long_name));
}

TEST(Save, CutNewFileNamesAreTheirTreeFilesAlone) {
  const std::string head(184, 'n');
  const std::string long_name = head + std::string(50, 'x') + ".json";
  // The 201 bytes after the leading dot: 184 of the name, a tilde and 16 hex digits. A tree file
  // may itself bear this name, but at 201 bytes it is over the limit of 200 and is cut in its
  // turn, so the two do not share a form.
  const std::string cut_stem = temp_file_name(long_name, 1, 2).substr(1, 201);
  // Spelled out in full, so that a change in how names are cut fails here even while
  // temp_file_name and is_temp_file_name_of still agree with each other.
  ASSERT_EQ(temp_file_name(long_name, 7, 8), "." + head + "~28dce6d323161e87.7-8.tmp");
  struct Case {
    const char* what;
    std::string target;
    std::string other;
  };
  const Case cases[] = {
      {"200 bytes are not cut", std::string(200, 'a'), std::string(199, 'a')},
      {"201 bytes are cut", std::string(201, 'a'), std::string(200, 'a')},
      {"the same head, another end", long_name, head + std::string(50, 'y') + ".json"},
      {"one byte more", long_name, long_name + "~"},
      {"an uncut name that spells the cut one", long_name, cut_stem},
      {"an uncut name of the head", long_name, head},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second pair has ten and nine digits, which brings a cut name to 227 bytes: a dot, 201
    // bytes of stem and 25 for the numbers and their marks.
    for (const auto& [pid, tag] : {std::pair{0UL, 0UL}, std::pair{4294967295UL, 999999999UL}}) {
      const std::string mine = temp_file_name(c.target, pid, tag);
      const std::string theirs = temp_file_name(c.other, pid, tag);
      EXPECT_LE(mine.size(), 255u);
      EXPECT_TRUE(is_temp_file_name_of(mine, c.target));
      EXPECT_TRUE(is_temp_file_name_of(theirs, c.other));
      // Checked both ways, because clearing the leftovers of either tree file must not take a new
      // file that belongs to the other.
      EXPECT_FALSE(is_temp_file_name_of(mine, c.other));
      EXPECT_FALSE(is_temp_file_name_of(theirs, c.target));
    }
  }
  EXPECT_EQ(temp_file_name(std::string(200, 'a'), 3, 4), "." + std::string(200, 'a') + ".3-4.tmp");
}

// Replaces the first occurrence alone. A `from` that is not found fails the test and returns the
// text unchanged, so a case cannot quietly run on a file it was meant to alter.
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
  const std::vector<std::size_t> order = sorted_order(nodes);
  std::string bytes;
  build_document(Document{display_name, nodes, order, collapsed}, [&bytes](std::string_view piece) {
    bytes += piece;
    return true;
  });
  return bytes;
}

// The shortcut that skips building the document must say "the same bytes"
// exactly when the comparison of the document with the file would: a wrong
// yes would leave a file the run should have rewritten, a wrong no only costs
// time, but both are faults.
TEST(Save, SameBytesShortcutAgreesWithTheComparison) {
  // Holds the escapes in the form the writer gives them, the six-byte one for 0x1f and the short
  // one for a tab, and é as it is. Branch 1 has children and 2 has none, which the collapsing
  // cases rely on.
  const std::string lines = "1 a\n1.1 b \\\"q\\\" \\\\ \\t \\u001f é\n1.2 c\n2 d";
  const std::string saved = testing::tree_json("t", lines, {"1"});
  using ViewChange = std::function<void(CollapsedList&)>;
  const ViewChange none = [](CollapsedList&) {};
  struct Case {
    const char* what;
    std::string file;
    ViewChange change;
    // Stated for each case, so that the shortcut and the comparison cannot pass by being wrong
    // together.
    bool same;
  };
  // Three kinds of case meet here. Some files are not in the writer's form, such as 1.10 before
  // 1.9, where ids compare by number and 9 goes first. Others are, but the run changes the
  // collapsed list or uses another name. In the rest nothing is lost: a repeated id keeps its
  // place, since equal ids count as in order. "tilvar" is as long as "tilvor" and fits the layout,
  // so it is the value of marca that rules it out.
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
    LoadedTree loaded = load_tree_file(path);
    ASSERT_FALSE(loaded.read_failed);
    // A copy, so that `loaded` still describes the file after the case has changed the list.
    CollapsedList collapsed = loaded.collapsed;
    c.change(collapsed);
    // Needed before both checks: it drops repeats and leaves, so {"1", "1"} and {"1", "2"} both
    // become {"1"} and match the file again.
    normalize_collapsed(loaded.nodes, collapsed);
    const bool compared = document_of("t", loaded.nodes, collapsed) == c.file;
    EXPECT_EQ(writes_back_file_bytes(loaded, "t", ListChange{}, collapsed), compared);
    EXPECT_EQ(compared, c.same);
    // An edit may end in the same bytes, but the shortcut never assumes so.
    for (ListChange::Kind kind :
         {ListChange::Kind::one_text, ListChange::Kind::under_removed, ListChange::Kind::ids}) {
      // Holds for the cases with `same` true as well: once the list was edited, the answer is no
      // whatever the bytes would be.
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
  LoadedTree loaded = load_tree_file(path);
  EXPECT_EQ(keep_read_file(path, loaded.bytes, [&calls] { ++calls; }), SaveOutcome::kept);
  EXPECT_EQ(calls, 1);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // The same inode shows that the file was left where it was; a new file renamed over it would
  // have another.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(testing::read_file(path), bytes);
  // What a save refuses, keeping refuses too.
  for (const std::string& name : std::vector<std::string>{"falta.json", "d.json"}) {
    SCOPED_TRACE(name);
    if (name == "d.json") {
      ASSERT_EQ(mkdir(dir.file(name).c_str(), 0700), 0);
    }
    // A missing file and a directory both end the read before remember_file, so `nothing.bytes`
    // has no open file to keep.
    LoadedTree nothing = load_tree_file(dir.file(name));
    EXPECT_EQ(keep_read_file(dir.file(name), nothing.bytes), SaveOutcome::failed);
  }
}

}  // namespace
}  // namespace tilv
