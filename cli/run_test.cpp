/*
 * Runs the whole tool in temporary directories and compares exit status, output, messages and the
 * files left behind with expected values. Many tests are tables: a case struct holds the arguments
 * and the expectations, and a loop gives each case its own TempDir, so no case sees another's
 * files. Runs go in-process through run_in or run_with, or through the binary with spawn_tool. The
 * colour tests share the table kColourCases between both routes, and the last test checks that the
 * table brings out the colour sequences. The current directory and NO_COLOR are process-wide, so
 * these tests must not run in parallel threads.
 */
#include "cli/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "tests/support.h"

namespace tilv {
namespace {

using testing::file_exists;
using testing::run_in;
using testing::TempDir;

// There is no field for the expected output, because a refused run must print nothing to it. The
// message is compared whole, newline included.
struct DriverCase {
  std::string name;
  std::vector<std::string> arguments;
  int status;
  std::string err;
};

// The driver's own refusals: they come before any edit, and leave no file.
TEST(Run, DriverMessagesAndStatuses) {
  // A tree can be named with --sa or as a bare word, and both forms appear here. A value of only
  // spaces counts as not given: `--sa=   ` gets the usage line, and `--de= ` with --para=3 gets
  // the same message as --para alone.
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
    // Starting from an empty directory gives the last check its meaning: t.json can exist there
    // only if this run wrote it.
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

// The saved layout without branches: both arrays are still present, each closed on its own line,
// and the file ends in a newline. It is spelled out instead of built with tree_json, so this check
// does not depend on the helper.
constexpr std::string_view kEmptyFile =
    "{\n  \"marca\": \"tilvor\",\n  \"nome\": \"novo\",\n  \"galhos\": [\n  ],\n"
    "  \"recolhidos\": [\n  ]\n}\n";

// Naming a tree that has no file is a success, not an error: the run creates the file and prints
// the header line alone.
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
  // The stored name outra gives way to notas, taken from the file name, and ids 2, 1 come back as
  // 1, 2. The expected file has no collapsed ids: 9 names no branch, and neither 1 nor 2 has
  // children.
  write_file(dir.file("notas.json"),
             R"({"nome":"outra","galhos":[{"id":"2","nome":"b"},{"id":"1","nome":"a"}],)"
             R"("recolhidos":["2","1","9"]})");
  // A name that already ends in .json does not get the suffix twice, and the header is printed
  // without it.
  testing::RunResult result = run_in(dir, {"--sa=notas.json"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "notas\n├── 1 a\n└── 2 b\n");
  EXPECT_EQ(read_file(dir.file("notas.json")), tree_json("notas", "1 a\n2 b"));
}

// The arguments hold only the competing edits; the test puts --sa=t in front of them.
struct PrecedenceCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string file_after;  // the branches as "id text" lines
};

// One edit per run, by the fixed precedence; the others are ignored
// without a message.
TEST(Run, OneEditByPrecedence) {
  // Each result shows which edit won over the starting tree 1 um, 1.1 filho, 2 dois. With --eg=x
  // and --podar=1, branch 1 reads x but 1.1 is still there, so the prune did not happen. Taken
  // together the cases give the order replace, edit, prune, delete, add; move is only placed
  // before add. In the move case dois takes number 1, which pushes um to 2 and its child to 2.1.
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

// The legend comes from a second run instead of a literal, so new wording or colours leave this
// test alone. The assertion on alone.out is needed because an empty legend would otherwise satisfy
// the comparison with just the header and an empty line.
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
  // The directory must exist before the run, since the tool does not create missing ones; the
  // faltando case in the next test relies on that.
  std::filesystem::create_directory(dir.path / "arquivo");
  testing::RunResult result = run_in(dir, {"--sa=arquivo/notas.json", "--ag=x"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(dir.file("arquivo/notas.json")), tree_json("notas", "1 x"));
}

TEST(Run, UnwritablePlacesGiveTheSaveMessageWithThePathAsFormed) {
  TempDir dir;
  // A directory that bears the tree file's name blocks the write for whoever runs the test,
  // whereas removed write permission would not stop root.
  std::filesystem::create_directory(dir.path / "pasta.json");
  // The message quotes the path after the suffix rule: faltando/notas is reported as
  // faltando/notas.json, while pasta.json stays as typed.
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
  // The failed save must not leave the missing parent directory behind either.
  EXPECT_FALSE(file_exists(dir.file("faltando")));
}

// Compared byte for byte, so a change to the tool's help needs the same change here. The text
// starts directly after the opening parenthesis, which avoids an empty first line, and the closing
// one stands on its own line, which gives the final newline.
constexpr std::string_view kHelp =
    R"(uso: tilv --sa=<nome> [--ag=<galho>] [--em=<numero>] [--legenda]
Mantém esboços em árvore: galhos numerados com pontos (1, 1.2, 1.2.3), um
arquivo JSON por árvore. Cada execução faz no máximo uma edição, grava o
arquivo e imprime a árvore.

Opções:
  --sa=<nome>, <nome>        a árvore, no arquivo <nome>.json
  --ag=<texto>               acrescenta um galho, na raiz seguinte ou em --em
  --em=<numero>              onde acrescentar; o galho a editar; raiz da busca
  --eg=<texto>               troca o texto do galho --em
  --replace='[atual][novo]'  troca atual por novo no texto do galho --em
  --dg=<numero>              apaga o galho com tudo o que está abaixo dele
  --podar=<numero>           apaga o que está abaixo do galho e o conserva
  --de=<numero> --para=<numero>
                             move o galho com a sua subárvore
  --recolher[=<numero>]      recolhe o galho, ou as raízes que têm filhos
  --expandir[=<numero>]      expande o galho, ou a árvore toda
  --procurar=<texto>         abre o caminho até cada galho que contém o texto
  --legenda                  imprime a legenda de cores
  --ajuda, --help            mostra esta ajuda e termina
  --versao, --version        mostra a versão e termina

Cada opção com valor também o aceita como argumento seguinte (--em 1.2).
Em --em, --de e --para, um número sem pontos conta um nível por dígito
(12 é 1.2); um ponto no fim o mantém inteiro (12. é a raiz 12).

Arquivos:
  <nome>.json                a árvore, regravada inteira a cada execução
  <nome>.json~               o arquivo anterior, guardado quando a árvore
                             editada à mão tinha objetos que não foram lidos
  a árvore e seu diretório   bloqueados (flock) durante a execução

NO_COLOR não vazia desliga as cores.
Status: 0 sucesso; 1 falha na árvore ou na gravação; 2 linha de comando
incompleta ou número inutilizável.

Manual completo: man tilv
)";

// TILV_VERSION has to be a macro that expands to a string literal, because it is joined to its
// neighbours at compile time.
constexpr std::string_view kVersion = "tilv " TILV_VERSION "\n";

// A tree file that any save would rewrite (not in the saved layout), beside
// the leftover of a killed save that a run removes once it holds the lock:
// a run that reads, locks or writes leaves a trace on one of them.
constexpr std::string_view kHandWritten =
    R"({"galhos":[{"id":"2","nome":"b"},{"id":"1","nome":"a"}]})";
constexpr std::string_view kLeftover = ".t.json.4242-17.tmp";

// The expected output is a view of kHelp or kVersion, which live for the whole program, so the
// long text is not copied per case.
struct InfoCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string_view out;
};

TEST(Run, HelpAndVersionAreAnsweredAloneWhereverTheyStand) {
  // The first help or version word that stands alone decides: --help --version gives the help,
  // --versao --ajuda the version. In the last case --ag takes --help as its value, which leaves
  // --versao as the first one standing alone. A command line that would be refused by itself, such
  // as --eg=x without --em, is still answered with status 0.
  const InfoCase cases[] = {
      {"help", {"--help"}, kHelp},
      {"ajuda", {"--ajuda"}, kHelp},
      {"version", {"--version"}, kVersion},
      {"versao", {"--versao"}, kVersion},
      {"help after the tree", {"t", "--help"}, kHelp},
      {"ajuda before the tree", {"--ajuda", "--sa=t"}, kHelp},
      {"versao among edits", {"--sa=t", "--ag=x", "--versao", "--dg=1"}, kVersion},
      {"help with the legend", {"--legenda", "--help"}, kHelp},
      {"help before a failing edit", {"t", "--help", "--eg=x"}, kHelp},
      {"version after recolher", {"t", "--recolher", "--version"}, kVersion},
      {"help then version", {"--help", "--version"}, kHelp},
      {"versao then ajuda", {"t", "--versao", "--ajuda"}, kVersion},
      {"help as a value, then versao", {"t", "--ag", "--help", "--versao"}, kVersion},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("t.json"), std::string(kHandWritten));
    write_file(dir.file(std::string(kLeftover)), "meio gravado");
    testing::RunResult result = run_in(dir, c.arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(testing::names_in(dir), (std::vector<std::string>{std::string(kLeftover), "t.json"}));
    EXPECT_EQ(read_file(dir.file("t.json")), kHandWritten);
  }
}

// A run that took the lock would wait for this holder and then fail.
TEST(Run, HelpAndVersionTakeNoLock) {
  TempDir dir;
  // A flock lock belongs to the open file description, so this one conflicts with a descriptor the
  // run would open itself, even in the same process. That is what lets an in-process run stand in
  // for a second one here; fcntl record locks belong to the process and would not conflict.
  int holder = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // LOCK_NB makes a lock that cannot be taken fail the test at once instead of hanging it.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  testing::RunResult help = run_in(dir, {"t", "--ajuda"});
  testing::RunResult version = run_in(dir, {"--sa=t", "--versao"});
  close(holder);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, kHelp);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, kVersion);
  // Both runs name the tree t, which a normal run would create, so an empty directory shows that
  // neither got as far as a save.
  EXPECT_TRUE(testing::names_in(dir).empty());
}

struct TakenAsValueCase {
  std::string name;
  std::vector<std::string> arguments;
  int status;
  std::string out;
  std::string err;
  std::string file;  // the tree file the run leaves, if any
};

// Taken as an option's value, or written with one dash, the words are what
// they were before help and version existed.
TEST(Run, HelpAndVersionWordsTakenAsValuesStayValues) {
  // Once taken as a value, the word is judged like any other value. As a number it is refused,
  // with status 1 after --dg and status 2 after --em; as a tree name it is accepted, so --sa
  // --help creates --help.json. The joined form --help=sim does not ask for help, and the run on t
  // goes on as usual.
  const TakenAsValueCase cases[] = {
      {"tree named by sa", {"--sa", "--help"}, 0, "--help\n", "", "--help.json"},
      {"single dash tree", {"-h"}, 0, "-h\n", "", "-h.json"},
      {"joined help ignored", {"t", "--help=sim"}, 0, "t\n", "", "t.json"},
      {"delete id",
       {"t", "--dg", "--versao"},
       1,
       "",
       "tilvor: numeração inválida para deletar: --versao\n",
       ""},
      {"add position",
       {"t", "--ag=x", "--em", "--ajuda"},
       2,
       "",
       "tilvor: numeração inválida: --ajuda\n",
       ""},
      {"search text", {"t", "--procurar", "--version"}, 0, "t\n", "", "t.json"},
  };
  for (const TakenAsValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing::RunResult result = run_in(dir, c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // Comparing the full list of names also catches a stray extra file, and for a refused run the
    // list must be empty.
    std::vector<std::string> files;
    if (!c.file.empty()) {
      files.push_back(c.file);
    }
    EXPECT_EQ(testing::names_in(dir), files);
  }
}

}  // namespace
}  // namespace tilv

// NO_COLOR: the run's output without one colour sequence, plain marks where
// the colours would be and otherwise byte for byte the same, in-process and
// through the binary.

namespace tilv::testing {
namespace {

TEST(SettingsFromEnvironment, ColoursGoOnlyWhenNoColorIsSetAndNotEmpty) {
  struct Case {
    const char* no_color;
    bool colours;
  };
  const Case cases[] = {
      {nullptr, true}, {"", true},       {"1", false}, {"0", false},  // any value at all counts
      {" ", false},    {"false", false},
  };
  for (const Case& c : cases) {
    // The label tells the null case apart from the empty string when a check fails.
    SCOPED_TRACE(c.no_color == nullptr ? "(unset)" : c.no_color);
    EXPECT_EQ(settings_from_environment(c.no_color).colours, c.colours);
  }
}

// The printout less its colour sequences, found independently of the code
// under test: ESC '[' digits and ';' up to the final 'm'.
std::string without_sequences(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape byte that is not followed by '[' is kept as text, so it still shows up in a
    // comparison.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = text.find('m', i);
      EXPECT_NE(end, std::string::npos);
      // This puts i on the 'm', and the loop's ++i steps past it: for "\x1b[36m1", i goes from 0
      // to 4 and reading resumes at the '1'.
      i = end;
      continue;
    }
    plain.push_back(text[i]);
  }
  return plain;
}

// Calls run directly with the given settings, which run_in does not take. Tree names in the
// arguments are relative paths, so the run has to happen inside dir; the previous current
// directory is put back once run returns.
RunResult run_with(const TempDir& dir, const std::vector<std::string>& arguments,
                   const RunSettings& settings) {
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  std::ostringstream out;
  std::ostringstream err;
  RunResult result;
  result.status = run(arguments, settings, out, err);
  std::filesystem::current_path(previous);
  result.out = out.str();
  result.err = err.str();
  return result;
}

// The lines and collapsed fields go to tree_json to build the starting tree: the branches as "id
// text" lines and the ids that begin collapsed. For a run that fails, plain_out is empty, since
// its message goes to err.
struct ColourCase {
  std::string name;
  std::string lines;
  std::vector<std::string> collapsed;
  std::vector<std::string> arguments;
  std::string plain_out;  // what the run prints under NO_COLOR
};

// Must stay above kColourCases: both are built at start-up in order of definition, and the table
// copies this string.
const std::string kPlainLegend =
    "Legenda das marcas do tilvor:\n"
    "  (+) no fim da linha: galho recolhido (filhos ocultos)\n"
    "  [texto]: trecho encontrado por --procurar\n"
    "  (*) no fim da linha: item criado/editado/movido nesta execução\n";

// Every place a colour is used, and runs without any.
const ColourCase kColourCases[] = {
    {"legend alone", "", {}, {"--legenda"}, kPlainLegend},
    {"collapsed branch and legend",
     "1 Compras\n1.1 pão\n2 Trabalho",
     {"1"},
     {"t", "--legenda"},
     "t\n├── 1 Compras (+)\n└── 2 Trabalho\n\n" + kPlainLegend},
    {"touched branch",
     "1 a\n1.1 b",
     {"1"},
     {"t", "--ag=leite", "--em=12"},
     "t\n└── 1 a\n    ├── 1.1 b\n    └── 1.2 leite (*)\n"},
    {"touched branch that stays hidden",
     "1 a\n1.1 b",
     {"1"},
     {"t", "--eg=x", "--em=1"},
     "t\n└── 1 x (+) (*)\n"},
    {"search hits in the header and texts",
     "1 casa\n2 asas",
     {},
     {"--sa=casa", "--procurar=as"},
     "c[as]a\n├── 1 c[as]a\n└── 2 [as][as]\n"},
    {"an escape byte in a text stays shown escaped",
     "1 a\\u001b[31mb\n2 c",
     {"1"},
     {"t"},
     "t\n├── 1 a\\u001b[31mb\n└── 2 c\n"},
    {"no colour at all", "1 a\n2 b", {}, {"t"}, "t\n├── 1 a\n└── 2 b\n"},
    {"a failed run", "1 a", {}, {"t", "--dg=9"}, ""},
    {"the usage line", "", {}, {}, ""},
};

// The lines of the plain printout that carry no mark are those of the
// coloured one less its sequences, up to the legend.
void expect_unmarked_lines_alike(const std::string& plain, const std::string& coloured) {
  // The two printouts can be walked in step because marks and sequences change the inside of a
  // line, not the number of lines before the legend. "└── 2 Trabalho" is compared, while "├── 1
  // Compras (+)" is skipped for its bracket. A text with a bracket of its own is skipped too, and
  // is covered by the comparison with plain_out.
  std::istringstream plain_lines(plain);
  std::istringstream coloured_lines(without_sequences(coloured));
  std::string plain_line;
  std::string coloured_line;
  // An empty printout, as from a failed run, ends the loop at once.
  while (std::getline(plain_lines, plain_line) && std::getline(coloured_lines, coloured_line) &&
         !plain_line.starts_with("Legenda")) {
    if (plain_line.find_first_of("[(") == std::string::npos) {
      EXPECT_EQ(plain_line, coloured_line);
    }
  }
}

// In the case "touched branch", branch 1 starts collapsed and --em=12 means 1.2, one level per
// digit; adding there opens 1 so that the new leite is visible with its (*). Editing the collapsed
// branch 1 itself leaves it closed, and the line then carries (+) before (*).
TEST(NoColor, InProcessOutputHasPlainMarksForTheColours) {
  for (const ColourCase& c : kColourCases) {
    SCOPED_TRACE(c.name);
    TempDir coloured_dir;
    TempDir plain_dir;
    // A run may edit the tree it is given, so each mode needs its own copy: in a shared directory
    // the second --ag=leite would start from a tree that already has leite. Both t and casa are
    // written because the search case needs a tree name that contains the searched text.
    for (const TempDir* dir : {&coloured_dir, &plain_dir}) {
      write_file(dir->file("t.json"), tree_json("t", c.lines, c.collapsed));
      write_file(dir->file("casa.json"), tree_json("casa", c.lines, c.collapsed));
    }
    RunResult coloured = run_with(coloured_dir, c.arguments, RunSettings{});
    RunResult plain = run_with(plain_dir, c.arguments, RunSettings{false});
    EXPECT_EQ(plain.status, coloured.status);
    EXPECT_EQ(plain.out, c.plain_out);
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
    expect_unmarked_lines_alike(plain.out, coloured.out);
    EXPECT_EQ(plain.err, coloured.err);
    // Colours and marks belong to the printout only; the saved tree must have the same bytes in
    // both modes.
    EXPECT_EQ(read_file(plain_dir.file("t.json")), read_file(coloured_dir.file("t.json")));
    // The old entry point is the coloured one.
    TempDir old_dir;
    write_file(old_dir.file("t.json"), tree_json("t", c.lines, c.collapsed));
    write_file(old_dir.file("casa.json"), tree_json("casa", c.lines, c.collapsed));
    EXPECT_EQ(run_in(old_dir, c.arguments).out, coloured.out);
  }
}

// Sets or unsets NO_COLOR for the binaries this test starts, and puts back
// what was there.
class NoColorVariable {
 public:
  explicit NoColorVariable(const char* value) {
    if (const char* old = std::getenv("NO_COLOR")) {
      // Copied before the variable changes, because the pointer from getenv may stop being valid
      // after setenv or unsetenv.
      old_ = old;
    }
    set(value);
  }
  ~NoColorVariable() { set(old_ ? old_->c_str() : nullptr); }
  // A copy would restore the variable a second time, possibly over a later change.
  NoColorVariable(const NoColorVariable&) = delete;
  NoColorVariable& operator=(const NoColorVariable&) = delete;

 private:
  static void set(const char* value) {
    if (value == nullptr) {
      unsetenv("NO_COLOR");
    } else {
      // The last argument asks to replace an existing value; with 0 a value already in the
      // environment would stay.
      setenv("NO_COLOR", value, 1);
    }
  }
  // Empty when the variable was not set at all, which the destructor restores by unsetting it, as
  // opposed to setting it to an empty string.
  std::optional<std::string> old_;
};

// The variable object lives until the function returns, so the child process starts with the
// wanted value. The directory is local to this call, so the saved tree is read here, after the
// child has run, and handed back through file_after.
RunResult spawn_with_no_color(const char* value, const ColourCase& c, std::string& file_after) {
  NoColorVariable variable(value);
  TempDir dir;
  write_file(dir.file("t.json"), tree_json("t", c.lines, c.collapsed));
  write_file(dir.file("casa.json"), tree_json("casa", c.lines, c.collapsed));
  RunResult result = spawn_tool(dir, c.arguments);
  file_after = read_file(dir.file("t.json"));
  return result;
}

// The run with the variable unset is the reference: the empty value must match it in everything,
// and "1" may differ from it only in the printed output, which is compared with plain_out. Status,
// message and saved tree have to agree in all three runs.
TEST(NoColor, TheBinaryReadsTheVariable) {
  for (const ColourCase& c : kColourCases) {
    SCOPED_TRACE(c.name);
    std::string unset_file;
    std::string empty_file;
    std::string set_file;
    RunResult unset = spawn_with_no_color(nullptr, c, unset_file);
    RunResult empty = spawn_with_no_color("", c, empty_file);
    RunResult set = spawn_with_no_color("1", c, set_file);
    // Unset or empty: today's bytes.
    EXPECT_EQ(empty.status, unset.status);
    EXPECT_EQ(empty.out, unset.out);
    EXPECT_EQ(empty.err, unset.err);
    // Set: marks for the sequences.
    EXPECT_EQ(set.status, unset.status);
    EXPECT_EQ(set.out, c.plain_out);
    EXPECT_EQ(set.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(set.err, unset.err);
    EXPECT_EQ(set_file, unset_file);
    EXPECT_EQ(empty_file, unset_file);
  }
}

TEST(NoColor, TheCasesUseEveryColour) {
  // Without every colour in the coloured output the comparisons above would
  // prove little.
  std::string all;
  // One case need not show every sequence, so the coloured outputs are joined and searched as a
  // whole.
  for (const ColourCase& c : kColourCases) {
    TempDir dir;
    write_file(dir.file("t.json"), tree_json("t", c.lines, c.collapsed));
    write_file(dir.file("casa.json"), tree_json("casa", c.lines, c.collapsed));
    all += run_with(dir, c.arguments, RunSettings{}).out;
  }
  for (const char* sequence : {"\x1b[36m", "\x1b[1;38;5;201m", "\x1b[38;5;226m", "\x1b[0m"}) {
    // Adding 1 skips the escape byte, so a failure prints readable text such as "[36m" instead of
    // colouring the terminal.
    EXPECT_NE(all.find(sequence), std::string::npos) << sequence + 1;
  }
  EXPECT_NE(all.find("\\u001b[31m"), std::string::npos);
}

}  // namespace
}  // namespace tilv::testing
