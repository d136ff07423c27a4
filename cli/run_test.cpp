#include "cli/run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support.h"

namespace tilv {
namespace {

using testing::file_exists;
using testing::run_in;
using testing::TempDir;

struct DriverCase {
  std::string name;
  std::vector<std::string> arguments;
  int status;
  std::string err;
};

// The driver's own refusals: they come before any edit, and leave no file.
TEST(Run, DriverMessagesAndStatuses) {
  const DriverCase cases[] = {
      {"no arguments", {}, 2, "uso: tilv --sa=<nome> [--ag=<galho>] [--em=<numero>] [--legenda]\n"},
      {"only options",
       {"--ag=x", "--em=1"},
       2,
       "uso: tilv --sa=<nome> [--ag=<galho>] [--em=<numero>] [--legenda]\n"},
      {"blank tree name",
       {"--sa=   "},
       2,
       "uso: tilv --sa=<nome> [--ag=<galho>] [--em=<numero>] [--legenda]\n"},
      {"edit without em", {"--sa=t", "--eg=x"}, 2, "tilvor: use --em <numero> com --eg <nome>\n"},
      {"replace without em",
       {"--sa=t", "--replace=[a][b]", "--eg=x"},
       2,
       "tilvor: use --em <numero> com --replace '[atual][novo]'\n"},
      {"para alone",
       {"--sa=t", "--para=2", "--ag=x"},
       2,
       "tilvor: use --de <origem> e --para <destino>\n"},
      {"de alone", {"t", "--de=2"}, 2, "tilvor: use --de <origem> e --para <destino>\n"},
      {"de of spaces is not given",
       {"t", "--de= ", "--para=3"},
       2,
       "tilvor: use --de <origem> e --para <destino>\n"},
  };
  for (const DriverCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing::RunResult result = run_in(dir, c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_FALSE(file_exists(dir.file("t.json")));
  }
}

using testing::read_file;
using testing::tree_json;
using testing::write_file;

constexpr std::string_view kEmptyFile =
    "{\n  \"marca\": \"tilvor\",\n  \"nome\": \"novo\",\n  \"galhos\": [\n  ],\n"
    "  \"recolhidos\": [\n  ]\n}\n";

TEST(Run, NewTreeIsCreatedEmpty) {
  TempDir dir;
  testing::RunResult result = run_in(dir, {"novo"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "novo\n");
  EXPECT_EQ(read_file(dir.file("novo.json")), kEmptyFile);
}

TEST(Run, NamingATreeRewritesItInTheWritersLayout) {
  // Hand-written layout, out of order, a stale collapsed entry and another
  // name inside: the run rewrites all of it.
  TempDir dir;
  write_file(dir.file("notas.json"),
             R"({"nome":"outra","galhos":[{"id":"2","nome":"b"},{"id":"1","nome":"a"}],)"
             R"("recolhidos":["2","1","9"]})");
  testing::RunResult result = run_in(dir, {"--sa=notas.json"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "notas\n├── 1 a\n└── 2 b\n");
  EXPECT_EQ(read_file(dir.file("notas.json")), tree_json("notas", "1 a\n2 b"));
}

struct PrecedenceCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string file_after;  // the branches as "id text" lines
};

// One edit per run, by the fixed precedence; the others are ignored
// without a message.
TEST(Run, OneEditByPrecedence) {
  const PrecedenceCase cases[] = {
      {"delete before add", {"--dg=2", "--ag=x"}, "1 um\n1.1 filho"},
      {"prune before delete", {"--podar=1", "--dg=1"}, "1 um\n2 dois"},
      {"replace before edit", {"--replace=[um][1]", "--eg=x", "--em=1"}, "1 1\n1.1 filho\n2 dois"},
      {"edit before prune", {"--eg=x", "--em=1", "--podar=1"}, "1 x\n1.1 filho\n2 dois"},
      {"move before add", {"--de=2", "--para=1", "--ag=x"}, "1 dois\n2 um\n2.1 filho"},
  };
  for (const PrecedenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("t.json"), tree_json("t", "1 um\n1.1 filho\n2 dois"));
    std::vector<std::string> arguments = {"--sa=t"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    testing::RunResult result = run_in(dir, arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(dir.file("t.json")), tree_json("t", c.file_after));
  }
}

TEST(Run, TreeAndLegendAreSeparatedByOneEmptyLine) {
  TempDir dir;
  testing::RunResult with = run_in(dir, {"--sa=t", "--legenda"});
  testing::RunResult alone = run_in(dir, {"--legenda"});
  EXPECT_EQ(with.status, 0);
  EXPECT_EQ(alone.status, 0);
  ASSERT_FALSE(alone.out.empty());
  EXPECT_EQ(with.out, "t\n\n" + alone.out);
}

TEST(Run, DisplayNameFollowsTheFileNameInADirectory) {
  TempDir dir;
  std::filesystem::create_directory(dir.path / "arquivo");
  testing::RunResult result = run_in(dir, {"--sa=arquivo/notas.json", "--ag=x"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(dir.file("arquivo/notas.json")), tree_json("notas", "1 x"));
}

TEST(Run, UnwritablePlacesGiveTheSaveMessageWithThePathAsFormed) {
  TempDir dir;
  std::filesystem::create_directory(dir.path / "pasta.json");
  const std::pair<std::string, std::string> cases[] = {
      {"--sa=pasta.json", "tilvor: não foi possível gravar: pasta.json\n"},
      {"--sa=faltando/notas", "tilvor: não foi possível gravar: faltando/notas.json\n"},
  };
  for (const auto& [argument, message] : cases) {
    SCOPED_TRACE(argument);
    testing::RunResult result = run_in(dir, {argument, "--ag=x"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, message);
  }
  EXPECT_FALSE(file_exists(dir.file("faltando")));
}

}  // namespace
}  // namespace tilv
