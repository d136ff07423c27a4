// NO_COLOR: the run's output without one colour sequence, plain marks where
// the colours would be and otherwise byte for byte the same, in-process and
// through the binary.

#include "cli/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "cli/run.h"
#include "tests/support.h"

namespace tilv::testing {
namespace {

TEST(SettingsFromEnvironment, ColoursGoOnlyWhenNoColorIsSetAndNotEmpty) {
  struct Case {
    const char* no_color;
    bool colours;
  };
  // Only emptiness matters, not meaning: "0", "false" and a single space turn the colours off just
  // as "1" does.
  const Case cases[] = {
      {nullptr, true}, {"", true},       {"1", false}, {"0", false},  // any value at all counts
      {" ", false},    {"false", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.no_color == nullptr ? "(unset)" : c.no_color);
    EXPECT_EQ(settings_from_environment(c.no_color).colours, c.colours);
  }
}

// The printout less its colour sequences, found independently of the code
// under test: ESC '[' digits and ';' up to the final 'm'.
std::string without_sequences(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape byte without '[' after it is kept, so that a stray one shows up as a difference.
    // For example, "\x1b[36m1\x1b[0m a" becomes "1 a".
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = text.find('m', i);
      EXPECT_NE(end, std::string::npos);
      i = end;
      continue;
    }
    plain.push_back(text[i]);
  }
  return plain;
}

// Tree names are relative, so the run needs `dir` as the working directory. That directory belongs
// to the whole process: runs through here must not overlap, and the previous one is put back
// before the caller's TempDir goes away.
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

struct ColourCase {
  std::string name;
  std::string lines;
  std::vector<std::string> collapsed;
  std::vector<std::string> arguments;
  std::string plain_out;  // what the run prints under NO_COLOR
};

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
  std::istringstream plain_lines(plain);
  std::istringstream coloured_lines(without_sequences(coloured));
  std::string plain_line;
  std::string coloured_line;
  while (std::getline(plain_lines, plain_line) && std::getline(coloured_lines, coloured_line) &&
         !plain_line.starts_with("Legenda")) {
    if (plain_line.find_first_of("[(") == std::string::npos) {
      EXPECT_EQ(plain_line, coloured_line);
    }
  }
}

TEST(NoColor, InProcessOutputHasPlainMarksForTheColours) {
  for (const ColourCase& c : kColourCases) {
    SCOPED_TRACE(c.name);
    TempDir coloured_dir;
    TempDir plain_dir;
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
      // Copied into a string because the setenv or unsetenv that follows may invalidate the
      // pointer from getenv.
      old_ = old;
    }
    set(value);
  }
  // An absent old value leads to unsetenv, while an old empty string is set again as empty.
  ~NoColorVariable() { set(old_ ? old_->c_str() : nullptr); }
  // A copy would restore the variable a second time, possibly over a later setting.
  NoColorVariable(const NoColorVariable&) = delete;
  NoColorVariable& operator=(const NoColorVariable&) = delete;

 private:
  static void set(const char* value) {
    if (value == nullptr) {
      unsetenv("NO_COLOR");
    } else {
      // The final 1 overwrites an existing value; with 0 a NO_COLOR from the caller's environment
      // would stay in force.
      setenv("NO_COLOR", value, 1);
    }
  }
  std::optional<std::string> old_;
};

// The variable is set before the tool starts, because a child process takes its environment at
// that moment. The tree file is read into `file_after` before `dir` is destroyed on return.
RunResult spawn_with_no_color(const char* value, const ColourCase& c, std::string& file_after) {
  NoColorVariable variable(value);
  TempDir dir;
  write_file(dir.file("t.json"), tree_json("t", c.lines, c.collapsed));
  write_file(dir.file("casa.json"), tree_json("casa", c.lines, c.collapsed));
  RunResult result = spawn_tool(dir, c.arguments);
  file_after = read_file(dir.file("t.json"));
  return result;
}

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
  // Only `out` is collected, so every sequence listed below has to occur in a printed tree or
  // legend.
  for (const ColourCase& c : kColourCases) {
    TempDir dir;
    write_file(dir.file("t.json"), tree_json("t", c.lines, c.collapsed));
    write_file(dir.file("casa.json"), tree_json("casa", c.lines, c.collapsed));
    all += run_with(dir, c.arguments, RunSettings{}).out;
  }
  for (const char* sequence : {"\x1b[36m", "\x1b[1;38;5;201m", "\x1b[38;5;226m", "\x1b[0m"}) {
    // The + 1 skips the escape byte, so a failure message shows the sequence as text and does not
    // colour the terminal.
    EXPECT_NE(all.find(sequence), std::string::npos) << sequence + 1;
  }
  EXPECT_NE(all.find("\\u001b[31m"), std::string::npos);
}

}  // namespace
}  // namespace tilv::testing
