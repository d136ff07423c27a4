// Whole runs on files the tool did not write: a file that holds nothing of a
// tree is refused and left as it was; a tree the reader could not fully read
// is saved as ever, with the previous file kept beside it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

namespace tilv::testing {
namespace {

constexpr char kRefused[] = "tilvor: o arquivo não é uma árvore: t.json\n";
constexpr char kSaveFailed[] = "tilvor: não foi possível gravar: t.json\n";

// Beside the tree file stands nothing but, where `older`, the older kept
// file a test wrote, byte for byte ("older").
void expect_older_kept_file_alone(const TempDir& dir, bool older) {
  if (older) {
    EXPECT_EQ(read_file(dir.file("t.json~")), "older");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"t.json", "t.json~"}));
  } else {
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
  }
}

std::string kept_note(const std::string& count_and_words) {
  return "tilvor: " + count_and_words + "; o arquivo anterior foi guardado em t.json~\n";
}

// Many lines of JSON that a project might hold, with ids, names and nested
// objects, but neither of the tree's keys.
std::string json_like_garbage() {
  std::string text = "{\n  \"name\": \"meu-app\",\n  \"items\": [\n";
  for (int i = 0; i < 300; ++i) {
    text +=
        "    { \"id\": " + std::to_string(i) + ", \"nome\": \"item\", \"tags\": {\"a\": [1]} },\n";
  }
  return text + "    {}\n  ]\n}\n";
}

struct RefusalCase {
  const char* name;
  std::string content;
  std::vector<std::string> arguments;
  bool refused;
  std::string saved;  // the file after a run that goes on
};

TEST(ForeignFiles, AFileWithNothingOfATreeIsRefusedAndLeftAlone) {
  const std::string empty_tree = tree_json("t", "");
  const std::string saved = tree_json("t", "1 a\n1.1 b", {"1"});
  const RefusalCase cases[] = {
      {"a package description", "{\"name\":\"meu-app\",\"version\":\"1.0.0\"}", {"t"}, true, ""},
      {"an array of numbers", "[1,2,3]", {"t"}, true, ""},
      {"a line of prose", "Lista de compras: pão, leite e café.\n", {"t"}, true, ""},
      {"binary bytes", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xd8{", 20), {"t"}, true, ""},
      {"JSON-like garbage", json_like_garbage(), {"t"}, true, ""},
      {"an edit on a foreign file", "[1,2,3]", {"t", "--ag=x"}, true, ""},
      {"an empty object", "{}", {"t"}, false, empty_tree},
      {"an empty object spread out", " \n{\n\t}\n", {"t"}, false, empty_tree},
      {"white space", " \n", {"t"}, false, empty_tree},
      {"an empty file", "", {"t"}, false, empty_tree},
      {"no branches", "{\"galhos\": []}", {"t"}, false, empty_tree},
      {"only collapsed ids", "{\"recolhidos\": [\"1\"]}", {"t"}, false, empty_tree},
      {"a saved tree", saved, {"t"}, false, saved},
      {"a damaged tree with one readable branch",
       "{\"marca\": \"tilvor\", \"galhos\": [ {\"id\": \"1\", \"nome\": \"a\"}, \"nome\": \"b",
       {"t"},
       false,
       tree_json("t", "1 a")},
      {"a branch among prose",
       "notas: {\"id\":\"1\",\"nome\":\"a\"} e mais nada",
       {"t"},
       false,
       tree_json("t", "1 a")},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("t.json"), c.content);
    RunResult result = run_in(dir, c.arguments);
    EXPECT_EQ(result.status, c.refused ? 1 : 0);
    EXPECT_EQ(result.err, c.refused ? kRefused : "");
    EXPECT_EQ(result.out.empty(), c.refused);
    EXPECT_EQ(read_file(dir.file("t.json")), c.refused ? c.content : c.saved);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
  }
}

TEST(ForeignFiles, TheRefusalNamesThePathAsFormed) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  write_file(dir.file("sub/config.json"), "{\"name\":\"meu-app\"}");
  RunResult result = run_in(dir, {"--sa=sub/config"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "tilvor: o arquivo não é uma árvore: sub/config.json\n");
  EXPECT_EQ(read_file(dir.file("sub/config.json")), "{\"name\":\"meu-app\"}");
}

// A saved tree of four branches, each hand edit applied to some of them.
const std::string kBranch2 = "    { \"id\": \"2\", \"nome\": \"b\" },\n";
const std::string kBranch3 = "    { \"id\": \"3\", \"nome\": \"c\" },\n";
const std::string kBranch4 = "    { \"id\": \"4\", \"nome\": \"d\" }\n";

std::string edited_tree(const std::string& two, const std::string& three, const std::string& four) {
  std::string file = tree_json("t", "1 a\n2 b\n3 c\n4 d");
  file.replace(file.find(kBranch4), kBranch4.size(), four);
  file.replace(file.find(kBranch3), kBranch3.size(), three);
  file.replace(file.find(kBranch2), kBranch2.size(), two);
  return file;
}

const std::string kNamesFirst = "    { \"nome\": \"b\", \"id\": \"2\" },\n";
const std::string kThirdMember = "    { \"id\": \"3\", \"nome\": \"c\", \"feito\": true },\n";
const std::string kNumericId = "    { \"id\": 4, \"nome\": \"d\" }\n";

struct HandEditCase {
  const char* name;
  std::string file;
  std::string note;      // empty: nothing skipped, no kept file
  std::string readable;  // the branches the run keeps, as "id text" lines
};

// Status, printout and saved file are those of a run on the readable
// branches alone; only the note and the kept file come in addition.
TEST(ForeignFiles, HandEditedTreeKeepsItsPreviousFile) {
  const HandEditCase cases[] = {
      {"names before ids", edited_tree(kNamesFirst, kBranch3, kBranch4),
       kept_note("1 objeto não pôde ser lido (na linha 6)"), "1 a\n3 c\n4 d"},
      {"a third member", edited_tree(kBranch2, kThirdMember, kBranch4),
       kept_note("1 objeto não pôde ser lido (na linha 7)"), "1 a\n2 b\n4 d"},
      {"a numeric id", edited_tree(kBranch2, kBranch3, kNumericId),
       kept_note("1 objeto não pôde ser lido (na linha 8)"), "1 a\n2 b\n3 c"},
      {"all three", edited_tree(kNamesFirst, kThirdMember, kNumericId),
       kept_note("3 objetos não puderam ser lidos (o primeiro na linha 6)"), "1 a"},
      {"a saved tree with braces in a text", tree_json("t", "1 {a}\n2 b {", {"1"}), "",
       "1 {a}\n2 b {"},
      {"a readable tree in another layout", "{\"galhos\":[{\"id\":\"2\",\"nome\":\"{b}\"}]}", "",
       "2 {b}"},
  };
  for (const HandEditCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir as_today;
    write_file(as_today.file("t.json"), tree_json("t", c.readable, {"1"}));
    RunResult expected = run_in(as_today, {"t"});
    ASSERT_EQ(expected.status, 0);

    TempDir dir;
    write_file(dir.file("t.json"), c.file);
    RunResult result = run_in(dir, {"t"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, expected.out);
    EXPECT_EQ(result.err, c.note);
    EXPECT_EQ(read_file(dir.file("t.json")), read_file(as_today.file("t.json")));
    if (c.note.empty()) {
      EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
      continue;
    }
    EXPECT_EQ(read_file(dir.file("t.json~")), c.file);
    // The saved tree reads whole: the next run keeps nothing and says nothing.
    RunResult next = run_in(dir, {"t"});
    EXPECT_EQ(next.err, "");
    EXPECT_EQ(read_file(dir.file("t.json~")), c.file);
  }
}

// The note names the line where the first skipped object starts, counted
// from 1 at each line feed: a carriage return alone ends no line.
TEST(ForeignFiles, TheNoteNamesTheLineOfTheFirstSkippedObject) {
  const std::string branch = R"({"id":"1","nome":"a"})";
  const std::string names_first = R"({"nome":"b","id":"2"})";
  const std::string numeric_id = R"({"id":3,"nome":"c"})";
  const struct {
    const char* name;
    std::string file;
    std::string note;
  } cases[] = {
      {"on the first line", "{\"galhos\":[" + names_first + ",\n" + branch + "]}\n",
       kept_note("1 objeto não pôde ser lido (na linha 1)")},
      {"on the last line", "{\n\"galhos\": [\n" + branch + ",\n" + names_first + numeric_id + "]}",
       kept_note("2 objetos não puderam ser lidos (o primeiro na linha 4)")},
      {"after a line with a carriage return",
       "{\r\"galhos\": [\r\n" + branch + ",\r" + names_first + "]}\r\n",
       kept_note("1 objeto não pôde ser lido (na linha 2)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("t.json"), c.file);
    RunResult result = run_in(dir, {"t"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "t\n└── 1 a\n");
    EXPECT_EQ(result.err, c.note);
    EXPECT_EQ(read_file(dir.file("t.json~")), c.file);
  }
}

TEST(ForeignFiles, AnOlderKeptFileIsReplacedWithTheTreesMode) {
  TempDir dir;
  const std::string file = edited_tree(kNamesFirst, kBranch3, kBranch4);
  write_file(dir.file("t.json"), file);
  ASSERT_EQ(chmod(dir.file("t.json").c_str(), 0600), 0);
  write_file(dir.file("t.json~"), std::string(10000, 'x'));
  ASSERT_EQ(chmod(dir.file("t.json~").c_str(), 0644), 0);
  RunResult result = run_in(dir, {"t", "--ag=e"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, kept_note("1 objeto não pôde ser lido (na linha 6)"));
  EXPECT_EQ(read_file(dir.file("t.json")), tree_json("t", "1 a\n3 c\n4 d\n5 e"));
  EXPECT_EQ(read_file(dir.file("t.json~")), file);
  struct stat kept {};
  ASSERT_EQ(stat(dir.file("t.json~").c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mode & 07777, 0600u);
}

TEST(ForeignFiles, NoKeptFileForAFailedRunOrWhereItCannotBeWritten) {
  const std::string file = edited_tree(kNamesFirst, kBranch3, kBranch4);
  {
    SCOPED_TRACE("a failed edit");
    TempDir dir;
    write_file(dir.file("t.json"), file);
    RunResult result = run_in(dir, {"t", "--dg=9"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "tilvor: galho não encontrado: 9\n");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"t.json"});
  }
  SCOPED_TRACE("a link at the kept file's name");
  TempDir dir;
  write_file(dir.file("t.json"), file);
  write_file(dir.file("other"), "outro");
  ASSERT_EQ(symlink("other", dir.file("t.json~").c_str()), 0);
  RunResult result = run_in(dir, {"t"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, kSaveFailed);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(read_file(dir.file("t.json")), file);
  EXPECT_EQ(read_file(dir.file("other")), "outro");
}

// A directory that takes no new file: the kept file could only be written
// over an older one in place, which a failure would tear, so the run refuses
// with the save message before it touches anything, an older kept file
// left as it was. Permissions do not bind root, so these runs drop to
// another user when the tests run as root.
TEST(ForeignFiles, ClosedDirectoryRefusesAndKeepsAnOlderKeptFile) {
  TILV_SKIP_UNLESS_OTHER_USER();
  const std::string file = edited_tree(kBranch2, kThirdMember, kBranch4);
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "an older kept file" : "no kept file yet");
    TempDir dir;
    write_file(dir.file("t.json"), file);
    if (older) {
      write_file(dir.file("t.json~"), "older");
    }
    ASSERT_TRUE(hand_over_to_other_user(dir));
    ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
    Launch how;
    how.as_other_user = true;
    RunResult result = run_tool(dir, {"t"}, how);
    chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kSaveFailed);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(dir.file("t.json")), file);
    expect_older_kept_file_alone(dir, older);
  }
}

// The previous file kept on a disk that cannot make it durable: where the
// kept file's own sync fails (also as the first sync of a file in the run),
// the run ends with the save message before the tree file is touched; where
// the tree's new file then cannot be synced, the save fails all the same.
// Either way no half-kept file is left beside the tree, and an older kept
// file stays as it was.
TEST(ForeignFiles, KeptFileThatCannotBeSyncedEndsTheRunBeforeTheSave) {
  const std::string file = edited_tree(kBranch2, kThirdMember, kBranch4);
  const struct {
    const char* what;
    std::string which;  // the stand-in's setting that picks the failing sync
    bool older;         // an older kept file stands beside the tree
  } cases[] = {
      {"the first sync of a file in the run", "TILV_FAIL_SYNC_WHEN=1", false},
      {"the kept file's own sync", "TILV_FAIL_SYNC_NAMED=/.t.json~.", true},
      {"the tree's new file's sync", "TILV_FAIL_SYNC_NAMED=/.t.json.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("t.json"), file);
    if (c.older) {
      write_file(dir.file("t.json~"), "older");
    }
    Launch how;
    how.environment = failing_syncs("fsync,fdatasync", "files");
    how.environment.push_back(c.which);
    RunResult result = run_tool_with_output(dir, {"t", "--ag=e"}, how);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kSaveFailed);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(dir.file("t.json")), file);
    expect_older_kept_file_alone(dir, c.older);
  }
}

// The tree file's rename refused just after the kept file took its name:
// the run ends with the save message, the older kept file has its name back
// byte for byte (where there was none, no kept file stands), and nothing is
// left beside the tree.
TEST(ForeignFiles, TreeRenameRefusedAfterTheKeptFileGivesTheOlderOneBack) {
  const std::string file = edited_tree(kBranch2, kThirdMember, kBranch4);
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "an older kept file" : "no kept file yet");
    TempDir dir;
    write_file(dir.file("t.json"), file);
    if (older) {
      write_file(dir.file("t.json~"), "older");
    }
    TempDir logs;
    const std::string log = logs.file("log");
    Launch how;
    how.environment = failing_renames_to("t.json");
    how.environment.push_back("TILV_SYNC_LOG=" + log);
    RunResult result = run_tool_with_output(dir, {"t", "--ag=e"}, how);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kSaveFailed);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read_file(dir.file("t.json")), file);
    expect_older_kept_file_alone(dir, older);
    // The kept file did take its name before the tree's rename was refused.
    const std::string renames = read_file(log);
    const std::size_t kept_named = renames.find(".tmp t.json~\n");
    EXPECT_NE(kept_named, std::string::npos) << renames;
    EXPECT_NE(renames.find(".tmp t.json\n", kept_named), std::string::npos) << renames;
  }
}

// The index of the first of `lines` from `from` on that `fits`; npos when
// none does.
std::size_t find_line(const std::vector<std::string>& lines, std::size_t from,
                      const std::function<bool(const std::string&)>& fits) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (fits(lines[i])) {
      return i;
    }
  }
  return std::string::npos;
}

// Tells a line that starts with `start` and ends with `end`.
std::function<bool(const std::string&)> starts_and_ends(const std::string& start,
                                                        const std::string& end) {
  return [start, end](const std::string& line) {
    return line.size() >= start.size() + end.size() && line.compare(0, start.size(), start) == 0 &&
           line.compare(line.size() - end.size(), end.size(), end) == 0;
  };
}

// The kept file is made durable before the tree file is replaced: its bytes
// are synced before it takes its name, and the directory that holds it
// after that and before the tree file's rename. Here the tree file lies in
// another directory, reached through a link, so that the sync of the tree's
// own directory does not stand in for the kept file's.
TEST(ForeignFiles, KeptFileIsDurableBeforeTheTreeIsReplaced) {
  const std::string file = edited_tree(kBranch2, kThirdMember, kBranch4);
  TempDir dir;
  TempDir logs;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  write_file(dir.file("sub/t.json"), file);
  ASSERT_EQ(symlink("sub/t.json", dir.file("t.json").c_str()), 0);
  Launch how;
  how.environment = logged_syncs(logs.file("log"));
  RunResult result = run_tool(dir, {"t", "--ag=e"}, how);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, kept_note("1 objeto não pôde ser lido (na linha 7)"));
  EXPECT_EQ(read_file(dir.file("sub/t.json")), tree_json("t", "1 a\n2 b\n4 d\n5 e"));
  EXPECT_EQ(read_file(dir.file("t.json~")), file);

  std::vector<std::string> lines;
  std::istringstream log(read_file(logs.file("log")));
  for (std::string line; std::getline(log, line);) {
    lines.push_back(line);
  }
  SCOPED_TRACE("the run's syncs and renames:\n" + read_file(logs.file("log")));
  const std::string here = std::filesystem::canonical(dir.path).string();
  const std::size_t npos = std::string::npos;
  const std::size_t kept_synced =
      find_line(lines, 0, starts_and_ends("fsync " + here + "/.t.json~.", ".tmp"));
  ASSERT_NE(kept_synced, npos) << "the kept file's bytes were not synced";
  const std::size_t named =
      find_line(lines, kept_synced, starts_and_ends("rename .t.json~.", ".tmp t.json~"));
  ASSERT_NE(named, npos) << "the kept file did not take its name after its sync";
  const std::size_t directory_synced =
      find_line(lines, named, [&here](const std::string& line) { return line == "fsync " + here; });
  ASSERT_NE(directory_synced, npos) << "the kept file's directory was not synced after its rename";
  const std::size_t tree_named =
      find_line(lines, 0, starts_and_ends("rename sub/.t.json.", ".tmp sub/t.json"));
  ASSERT_NE(tree_named, npos);
  EXPECT_LT(directory_synced, tree_named)
      << "the tree was replaced before the kept file's name was durable";
}

// A directory that cannot be synced has still renamed the kept file and the
// tree file: the run succeeds all the same, with both files in place.
TEST(ForeignFiles, KeptFilesDirectoryThatCannotBeSyncedIsNoFailedSave) {
  const std::string file = edited_tree(kBranch2, kThirdMember, kBranch4);
  TempDir dir;
  write_file(dir.file("t.json"), file);
  Launch how;
  how.environment = failing_syncs("fsync,fdatasync", "directories");
  RunResult result = run_tool_with_output(dir, {"t"}, how);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, kept_note("1 objeto não pôde ser lido (na linha 7)"));
  EXPECT_EQ(result.out, "t\n├── 1 a\n├── 2 b\n└── 4 d\n");
  EXPECT_EQ(read_file(dir.file("t.json")), tree_json("t", "1 a\n2 b\n4 d"));
  EXPECT_EQ(read_file(dir.file("t.json~")), file);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"t.json", "t.json~"}));
}

}  // namespace
}  // namespace tilv::testing
