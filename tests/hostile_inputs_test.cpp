// Inputs built to hurt, through the built binary: deep and huge trees,
// texts that the reader's string pattern can split more than one way,
// numbers at and past the largest part, files that are not JSON, option
// values full of control bytes, and tree paths that are not files. Every run
// must end in time with its normal result, or with one "tilvor: " line and
// status 1 or 2 and the tree file untouched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/writer.h"
#include "tests/support.h"
#include "tests/tree_support.h"

namespace tilv::testing {
namespace {

// The sanitizer build runs several times slower; its deep chain is shorter.
#ifdef TILV_HOSTILE_SMALL
constexpr int kChainDepth = 10000;
#else
constexpr int kChainDepth = 20000;
#endif

// Far above what a run takes (the deep chain's hundreds of megabytes take
// tens of seconds in a debug build): only a hang reaches it.
constexpr int kTimeout = 120;

// A tree file in the writer's layout from (id, text) pairs, texts escaped.
std::string saved_file(const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& branches,
                       const std::vector<std::string>& collapsed = {}) {
  std::string file =
      "{\n  \"marca\": \"tilvor\",\n  \"nome\": \"" + name + "\",\n  \"galhos\": [\n";
  for (std::size_t i = 0; i < branches.size(); ++i) {
    file += "    { \"id\": \"" + json_escape(branches[i].first) + "\", \"nome\": \"" +
            json_escape(branches[i].second) + "\" }" + (i + 1 < branches.size() ? ",\n" : "\n");
  }
  file += "  ],\n  \"recolhidos\": [\n";
  for (std::size_t i = 0; i < collapsed.size(); ++i) {
    file += "    \"" + collapsed[i] + "\"" + (i + 1 < collapsed.size() ? ",\n" : "\n");
  }
  return file + "  ]\n}\n";
}

// What a failing run must look like: one prefixed line, nothing printed, the
// file as it was.
void expect_clean_failure(const RunResult& result, const std::string& file_before,
                          const std::string& file_after) {
  EXPECT_TRUE(result.status == 1 || result.status == 2) << result.status;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("tilvor: ", 0), 0u) << result.err.substr(0, 200);
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err.substr(0, 200);
  EXPECT_EQ(file_after, file_before);
}

// Standard output of a run too large to keep: its size, its line count and
// its last line.
struct StreamedRun {
  int status = -1;
  std::string err;
  std::size_t out_bytes = 0;
  std::size_t out_lines = 0;
  std::string last_line;
};

StreamedRun run_streaming(const TempDir& dir, const std::vector<std::string>& arguments) {
  StreamedRun result;
  std::string current_line;
  auto count_lines = [&](std::string_view piece) {
    result.out_bytes += piece.size();
    for (std::size_t end; (end = piece.find('\n')) != std::string_view::npos;) {
      current_line += piece.substr(0, end);
      result.last_line = std::move(current_line);
      current_line.clear();
      ++result.out_lines;
      piece.remove_prefix(end + 1);
    }
    current_line += piece;
  };
  SpawnEnd end = spawn_tool_streaming(dir, arguments, kTimeout, count_lines,
                                      [&](std::string_view piece) { result.err += piece; });
  if (end.timed_out) {
    ADD_FAILURE() << "the run did not end in " << kTimeout << " s";
  }
  result.status = end.status;
  return result;
}

// The saved file of a chain of one branch per level, "1", "1.1", "1.1.1",
// ... below `root`, each named after its depth; built directly, as it is
// hundreds of megabytes (the ids grow with the depth).
std::string chain_file(const std::string& root, int depth, bool root_collapsed = false) {
  std::string file = "{\n  \"marca\": \"tilvor\",\n  \"nome\": \"c\",\n  \"galhos\": [\n";
  std::size_t depth_size = static_cast<std::size_t>(depth);
  file.reserve(depth_size * depth_size + depth_size * 40 + 200);
  std::string id = root;
  for (int level = 0; level < depth; ++level) {
    file += "    { \"id\": \"";
    file += id;
    file += "\", \"nome\": \"g";
    file += std::to_string(level);
    file += level + 1 < depth ? "\" },\n" : "\" }\n";
    id += ".1";
  }
  file += "  ],\n  \"recolhidos\": [\n";
  file += root_collapsed ? "    \"" + root + "\"\n" : "";
  return file + "  ]\n}\n";
}

std::string deepest_id(int depth) {
  std::string id = "1";
  for (int level = 1; level < depth; ++level) {
    id += ".1";
  }
  return id;
}

// read_file, without the stream copies that cost seconds on a file this size.
std::string read_big_file(const std::string& path) {
  std::string content(std::filesystem::file_size(path), '\0');
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr || std::fread(content.data(), 1, content.size(), file) != content.size()) {
    ADD_FAILURE() << "cannot read " << path;
  }
  if (file != nullptr) {
    std::fclose(file);
  }
  return content;
}

void write_big_file(const std::string& path, const std::string& content) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(content.data(), 1, content.size(), file) != content.size()) {
    ADD_FAILURE() << "cannot write " << path;
  }
  if (file != nullptr) {
    std::fclose(file);
  }
}

TEST(HostileInputs, DeepChainPrintsWholeAndSavesUnchanged) {
  TempDir dir;
  const std::string file = chain_file("1", kChainDepth);
  write_big_file(dir.file("c.json"), file);
  StreamedRun result = run_streaming(dir, {"--sa=c"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out_lines, static_cast<std::size_t>(kChainDepth) + 1);
  EXPECT_EQ(result.last_line, std::string(4 * (kChainDepth - 1), ' ') + "└── " +
                                  deepest_id(kChainDepth) + " g" + std::to_string(kChainDepth - 1));
  EXPECT_TRUE(read_big_file(dir.file("c.json")) == file);
}

// With the root collapsed the printout stays one line, so these runs spend
// their time where the depth hurts: reading, renumbering, saving.
TEST(HostileInputs, DeepChainMovesAndDeletesItsRoot) {
  TempDir dir;
  write_big_file(dir.file("c.json"), chain_file("1", kChainDepth, true));
  RunResult moved = spawn_tool(dir, {"--sa=c", "--de=1", "--para=2"}, kTimeout);
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.err, "");
  EXPECT_TRUE(read_big_file(dir.file("c.json")) == chain_file("2", kChainDepth, true));

  RunResult deleted = spawn_tool(dir, {"--sa=c", "--dg=2"}, kTimeout);
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "c\n");
  EXPECT_EQ(read_file(dir.file("c.json")), saved_file("c", {}));
}

TEST(HostileInputs, TenMegabyteText) {
  TempDir dir;
  const std::string text(10 << 20, 'a');
  const std::string file = saved_file("t", {{"1", text}});
  write_file(dir.file("t.json"), file);
  RunResult shown = spawn_tool(dir, {"--sa=t"}, kTimeout);
  EXPECT_EQ(shown.status, 0);
  EXPECT_TRUE(shown.out == "t\n└── 1 " + text + "\n");
  EXPECT_TRUE(read_file(dir.file("t.json")) == file);

  RunResult replaced = spawn_tool(dir, {"--sa=t", "--replace=[aaaa][b]", "--em=1"}, kTimeout);
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_TRUE(read_file(dir.file("t.json")) == saved_file("t", {{"1", "b" + text.substr(4)}}));
}

// A string value is a run of units, each an escape pair or one byte that is
// not a quote; a backslash may start a pair or stand alone, so long runs of
// backslashes and quotes can be split many ways. Each row is a branch value
// as it stands in the file and the text that the leftmost, greedy match
// gives for it.
TEST(HostileInputs, BackslashesAndQuotesInAmbiguousArrangements) {
  constexpr std::size_t n = 100000;
  auto repeat = [](const std::string& unit, std::size_t count) {
    std::string out;
    out.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
      out += unit;
    }
    return out;
  };
  struct Case {
    const char* name;
    std::string value_and_rest;  // follows "nome": " in a branch object
    std::string text;
  };
  const std::vector<Case> cases = {
      {"as the writer escapes them", repeat("\\\\\\\"", n) + "\" }]}", repeat("\\\"", n)},
      {"an odd run of backslashes before the closing quote", repeat("\\", 2 * n + 1) + "\" }]}",
       repeat("\\", n + 1)},
      {"escaped quotes and no closing quote", repeat("\\\"", n) + "}]}",
       repeat("\"", n - 1) + "\\"},
      {"backslash before a line feed, which no pair takes", repeat("\\\n", n) + "\" }]}",
       std::string(n, '\n')},
      {"quotes escaped by a run of backslashes",
       repeat("\\\\\\\\\\\"", n / 2) + repeat("\\\\", n / 2) + "\" }]}",
       repeat("\\\\\"", n / 2) + repeat("\\", n / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("t.json"),
               "{\"galhos\": [{\"id\": \"1\", \"nome\": \"" + c.value_and_rest + "\n");
    RunResult result = spawn_tool(dir, {"--sa=t"}, kTimeout);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(read_file(dir.file("t.json")) == saved_file("t", {{"1", c.text}}));
  }

  TempDir dir;
  write_file(dir.file("t.json"),
             "{\"galhos\": [{\"id\": \"1\", \"nome\": \"a\"}, {\"id\": \"1.1\", "
             "\"nome\": \"b\"}], \"recolhidos\": [\"" +
                 repeat("\\\"", n) + "\", \"1\", \"" + repeat("\\", n) + "]");
  RunResult collapsed = spawn_tool(dir, {"--sa=t"}, kTimeout);
  EXPECT_EQ(collapsed.status, 0) << collapsed.err;
  EXPECT_EQ(read_file(dir.file("t.json")), saved_file("t", {{"1", "a"}, {"1.1", "b"}}, {"1"}));
}

TEST(HostileInputs, MillionCollapsedEntriesOfMissingBranches) {
  TempDir dir;
  std::vector<std::string> missing;
  missing.reserve(1000000);
  for (int i = 0; i < 1000000; ++i) {
    missing.push_back(std::to_string(i % 1000 + 2) + "." + std::to_string(i));
  }
  missing.push_back("1");
  write_file(dir.file("t.json"), saved_file("t", {{"1", "a"}, {"1.1", "b"}}, missing));
  RunResult result = spawn_tool(dir, {"--sa=t"}, kTimeout);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "t\n└── \x1b[36m1\x1b[0m a\n");  // collapsed
  EXPECT_EQ(read_file(dir.file("t.json")), saved_file("t", {{"1", "a"}, {"1.1", "b"}}, {"1"}));
}

TEST(HostileInputs, HundredThousandDuplicateIds) {
  std::vector<std::pair<std::string, std::string>> same_id;
  for (int i = 0; i < 100000; ++i) {
    same_id.emplace_back("1", "x" + std::to_string(i));
  }
  const std::string file = saved_file("t", same_id, {"1"});
  {
    TempDir dir;
    write_file(dir.file("t.json"), file);
    RunResult plain = spawn_tool(dir, {"--sa=t"}, kTimeout);
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(read_file(dir.file("t.json")), saved_file("t", same_id));  // none has children
  }
  {
    TempDir dir;
    write_file(dir.file("t.json"), file);
    RunResult added = spawn_tool(dir, {"--sa=t", "--ag=novo", "--em=1"}, kTimeout);
    EXPECT_EQ(added.status, 0) << added.err;
    std::vector<std::pair<std::string, std::string>> shifted = {{"1", "novo"}};
    for (const auto& [id, text] : same_id) {
      shifted.emplace_back("2", text);
    }
    EXPECT_EQ(read_file(dir.file("t.json")), saved_file("t", shifted));
  }
  {
    TempDir dir;
    write_file(dir.file("t.json"), file);
    RunResult deleted = spawn_tool(dir, {"--sa=t", "--dg=1"}, kTimeout);
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(read_file(dir.file("t.json")), saved_file("t", {}));
  }
}

std::string parts_id(const std::string& part, int count) {
  std::string id = part;
  for (int i = 1; i < count; ++i) {
    id += "." + part;
  }
  return id;
}

TEST(HostileInputs, IdsOfTenThousandParts) {
  const std::string deep = parts_id("1", 10000);
  const std::string over = parts_id("2147483648", 10000);
  const std::string file = saved_file("t", {{"1", "a"}, {deep, "fundo"}});
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string file_after;  // empty: the file stays as it was
  };
  const std::vector<Case> cases = {
      {{"--eg=novo", "--em=" + deep}, 0, saved_file("t", {{"1", "a"}, {deep, "novo"}})},
      {{"--ag=x", "--em=" + deep + ".1"},
       0,
       saved_file("t", {{"1", "a"}, {deep, "fundo"}, {deep + ".1", "x"}})},
      {{"--dg=" + deep}, 0, saved_file("t", {{"1", "a"}})},
      {{"--de=" + deep, "--para=2"}, 0, saved_file("t", {{"1", "a"}, {"2", "fundo"}})},
      {{"--procurar=fun", "--em=" + deep}, 0, file},
      {{"--dg=" + over}, 1, ""},
      {{"--ag=x", "--em=" + over}, 2, ""},
      {{"--expandir=" + over}, 2, ""},
      {{"--recolher=" + over}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0].substr(0, 20));
    TempDir dir;
    write_file(dir.file("t.json"), file);
    std::vector<std::string> arguments = {"--sa=t"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    RunResult result = spawn_tool(dir, arguments, kTimeout);
    EXPECT_EQ(result.status, c.status) << result.err.substr(0, 200);
    if (c.status == 0) {
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(read_file(dir.file("t.json")), c.file_after);
    } else {
      expect_clean_failure(result, file, read_file(dir.file("t.json")));
    }
  }
}

// 2147483647 is the largest part; one more is no number at all, whether it
// comes from the command line or from the file.
TEST(HostileInputs, PartValuesAtTheLimitAndJustAbove) {
  const std::string file = saved_file("t", {{"1", "a"},
                                            {"2147483647", "b"},
                                            {"2147483647.2147483647", "c"},
                                            {"2147483648", "d"},
                                            {"1.2147483648", "e"}});
  const std::string sorted = saved_file("t", {{"2147483648", "d"},
                                              {"1.2147483648", "e"},
                                              {"1", "a"},
                                              {"2147483647", "b"},
                                              {"2147483647.2147483647", "c"}});
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, 0, ""},
      {{"--eg=z", "--em=2147483647.2147483647"}, 0, ""},
      {{"--recolher=2147483647"}, 0, ""},
      {{"--ag=x", "--em=2147483647.2147483648"},
       2,
       "tilvor: numeração inválida: 2147483647.2147483648\n"},
      {{"--dg=2147483648"}, 1, "tilvor: numeração inválida para deletar: 2147483648\n"},
      {{"--eg=z", "--em=1.2147483648"},
       1,
       "tilvor: numeração inválida para editar: 1.2147483648\n"},
      {{"--expandir=2147483648"}, 2, "tilvor: numeração inválida para expandir: 2147483648\n"},
      {{"--ag=x"}, 1, "tilvor: numeração além do limite: 2147483648\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.empty() ? "plain" : c.arguments[0]);
    TempDir dir;
    write_file(dir.file("t.json"), file);
    std::vector<std::string> arguments = {"--sa=t"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    RunResult result = spawn_tool(dir, arguments, kTimeout);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    if (c.status != 0) {
      expect_clean_failure(result, file, read_file(dir.file("t.json")));
    }
  }
  TempDir dir;
  write_file(dir.file("t.json"), file);
  ASSERT_EQ(spawn_tool(dir, {"--sa=t"}).status, 0);
  EXPECT_EQ(read_file(dir.file("t.json")), sorted);
}

// The reader finds what branch objects it can and skips the rest; a file with
// none is an empty tree, rewritten as such.
// A file with nothing of a tree is refused and left alone; one with some
// branches among objects that are not is saved, the old bytes kept beside it.
TEST(HostileInputs, FilesThatAreNotJson) {
  std::mt19937 random(7);
  std::string noise(1 << 20, '\0');
  for (char& byte : noise) {
    byte = static_cast<char>(random());
  }
  const std::string refused = "tilvor: o arquivo não é uma árvore: t.json\n";
  const std::string kept = "; o arquivo anterior foi guardado em t.json~\n";
  struct Case {
    const char* name;
    std::string content;
    int status;
    std::string err;
    std::string saved;  // the file after the run; a kept file holds `content`
  };
  const std::vector<Case> cases = {
      {"binary noise", noise, 1, refused, noise},
      {"a JSON array of branch objects",
       "[{\"id\":\"1\",\"nome\":\"a\"},{\"id\":\"2\",\"nome\":3}]", 0,
       "tilvor: 1 objeto não pôde ser lido (na linha 1)" + kept, saved_file("t", {{"1", "a"}})},
      {"a million nested brackets", std::string(1000000, '[') + std::string(1000000, ']'), 1,
       refused, std::string(1000000, '[') + std::string(1000000, ']')},
      {"nested objects around a branch",
       std::string(200000, '{') + "{\"id\":\"1\",\"nome\":\"a\"}" + std::string(200000, '}'), 0,
       "tilvor: 199999 objetos não puderam ser lidos (o primeiro na linha 1)" + kept,
       saved_file("t", {{"1", "a"}})},
      {"an unclosed collapsed array", "{\"recolhidos\": [\"1\", " + std::string(1000000, '"'), 0,
       "", saved_file("t", {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("t.json"), c.content);
    RunResult result = spawn_tool(dir, {"--sa=t"}, kTimeout);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out.empty(), c.status != 0);
    EXPECT_EQ(read_file(dir.file("t.json")), c.saved);
    bool keeps = c.err.find(kept) != std::string::npos;
    EXPECT_EQ(file_exists(dir.file("t.json~")), keeps);
    if (keeps) {
      EXPECT_EQ(read_file(dir.file("t.json~")), c.content);
    }
  }
}

// Values keep their bytes in the file; a message that echoes one shows its
// control bytes escaped as in the printed tree, so that it stays one line.
TEST(HostileInputs, OptionValuesWithControlBytesAndInvalidUtf8) {
  const std::string file = saved_file("t", {{"1", "a"}, {"2", "b"}});
  const std::string odd = std::string("x\x01\x1b[2J\n\r\t\x7f\xff\xc3(\xed\xa0\x80", 15);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
    std::string file_after;  // for a successful run
  };
  const std::vector<Case> cases = {
      {{"--ag=" + odd}, 0, "", saved_file("t", {{"1", "a"}, {"2", "b"}, {"3", odd}})},
      {{"--eg=" + odd, "--em=2"}, 0, "", saved_file("t", {{"1", "a"}, {"2", odd}})},
      {{"--replace=[b][\x01\n\xff]", "--em=2"},
       0,
       "",
       saved_file("t", {{"1", "a"}, {"2", "\x01\n\xff"}})},
      {{"--procurar=" + odd}, 0, "", file},
      {{"--dg=1\n\x1b[2J"}, 1, "tilvor: numeração inválida para deletar: 1\\n\\u001b[2J\n", ""},
      {{"--eg=x", "--em=\xff\x01"}, 1, "tilvor: numeração inválida para editar: \xff\\u0001\n", ""},
      {{"--ag=x", "--em=1.\x7f"}, 2, "tilvor: numeração inválida: 1.\\u007f\n", ""},
      {{"--recolher=\t1\n2"}, 1, "tilvor: galho não encontrado para recolher: 1\\n2\n", ""},
      {{"--replace=[\x1b][x]", "--em=1"},
       1,
       "tilvor: texto não encontrado no galho: \\u001b\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    TempDir dir;
    write_file(dir.file("t.json"), file);
    std::vector<std::string> arguments = {"--sa=t"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    RunResult result = spawn_tool(dir, arguments, kTimeout);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    if (c.status == 0) {
      EXPECT_EQ(read_file(dir.file("t.json")), c.file_after);
    } else {
      expect_clean_failure(result, file, read_file(dir.file("t.json")));
    }
  }
  TempDir dir;
  RunResult named = spawn_tool(dir, {"--sa=a\nb/t", "--ag=x"});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err, "tilvor: não foi possível gravar: a\\nb/t.json\n");
}

// The kernel refuses a single argument over 128 kB, so a megabyte reaches
// the run only in-process.
TEST(HostileInputs, MegabyteOptionValues) {
  const std::string huge(1 << 20, 'v');
  const std::string file = saved_file("t", {{"1", "a"}});
  {
    TempDir dir;
    write_file(dir.file("t.json"), file);
    RunResult added = run_in(dir, {"--sa=t", "--ag=" + huge});
    EXPECT_EQ(added.status, 0);
    EXPECT_EQ(read_file(dir.file("t.json")), saved_file("t", {{"1", "a"}, {"2", huge}}));
  }
  {
    TempDir dir;
    write_file(dir.file("t.json"), file);
    RunResult searched = run_in(dir, {"--sa=t", "--procurar", huge});
    EXPECT_EQ(searched.status, 0);
    EXPECT_EQ(read_file(dir.file("t.json")), file);
  }
  const std::vector<std::vector<std::string>> failing = {
      {"--sa=t", "--dg=" + huge},
      {"--sa=t", "--eg=x", "--em=" + huge},
      {"--sa=t", "--replace=[" + huge + "][x]", "--em=1"},
      {"--sa=" + huge},
  };
  for (const std::vector<std::string>& arguments : failing) {
    SCOPED_TRACE(arguments.back().substr(0, 12));
    TempDir dir;
    write_file(dir.file("t.json"), file);
    RunResult result = run_in(dir, arguments);
    expect_clean_failure(result, file, read_file(dir.file("t.json")));
    EXPECT_GT(result.err.size(), huge.size());  // the value is named in full
  }
  TempDir dir;
  const std::string near_limit(120000, 'w');
  RunResult spawned = spawn_tool(dir, {"--sa=t", "--ag=" + near_limit}, kTimeout);
  EXPECT_EQ(spawned.status, 0);
  EXPECT_EQ(read_file(dir.file("t.json")), saved_file("t", {{"1", near_limit}}));
}

// A FIFO as the tree file would block the first read until some writer came;
// it is not a file the tool can keep a tree in, so the run says it cannot
// save. (A directory or a missing directory is covered with the save's
// other faults.)
TEST(HostileInputs, FifoAsTreeFileDoesNotBlock) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("t.json").c_str(), 0644), 0);
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--sa=t"}, {"--sa=t", "--ag=x"}, {"t.json"}}) {
    RunResult result = spawn_tool(dir, arguments, 10);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "tilvor: não foi possível gravar: t.json\n");
  }
  struct stat info;
  ASSERT_EQ(lstat(dir.file("t.json").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
}  // namespace tilv::testing
