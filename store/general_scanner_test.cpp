// The scanner against std::regex compiled from the three patterns as written.
// std::regex recurses per byte, so it is only safe on the small inputs used
// here; on them, any disagreement is a fault in the scanner.

#include "store/general_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "store/general_scanner_seam.h"
#include "tests/test_texts.h"

namespace tilv {
namespace {

const std::regex& branch_pattern() {
  static const std::regex pattern(
      R"re(\{\s*"id"\s*:\s*"((?:\\.|[^"])*)"\s*,\s*"nome"\s*:\s*"((?:\\.|[^"])*)"\s*\})re",
      std::regex::ECMAScript);
  return pattern;
}

const std::regex& collapsed_pattern() {
  static const std::regex pattern(R"re("recolhidos"\s*:\s*\[([^\]]*)\])re", std::regex::ECMAScript);
  return pattern;
}

const std::regex& quoted_pattern() {
  static const std::regex pattern(R"re("((?:\\.|[^"])*)")re", std::regex::ECMAScript);
  return pattern;
}

// Every match of `pattern` in `text`, as the positions of its captures and
// its end: "begin-end" pairs joined, one line per match.
std::string oracle_matches(const std::string& text, const std::regex& pattern) {
  std::string found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    for (std::size_t group = 1; group < it->size(); ++group) {
      found += std::to_string(it->position(group)) + "-" +
               std::to_string(it->position(group) + it->length(group)) + " ";
    }
    found += "end " + std::to_string(it->position(0) + it->length(0)) + "\n";
  }
  return found;
}

// The first branch match that starts at or after `from`, as the regex
// iterator looks for the next one.
bool find_branch(std::string_view text, std::size_t from, ScanScratch& scratch,
                 BranchMatch& match) {
  for (std::size_t at = text.find('{', from); at != std::string_view::npos;
       at = text.find('{', at + 1)) {
    if (branch_at(text, at, scratch, match)) {
      return true;
    }
  }
  return false;
}

std::string span_text(Span span) {
  return std::to_string(span.begin) + "-" + std::to_string(span.end) + " ";
}

std::string scanner_branches(const std::string& text) {
  std::string found;
  ScanScratch scratch;
  BranchMatch match;
  for (std::size_t at = 0; find_branch(text, at, scratch, match); at = match.end) {
    found +=
        span_text(match.id) + span_text(match.text) + "end " + std::to_string(match.end) + "\n";
  }
  return found;
}

std::string scanner_quoted(const std::string& text) {
  std::string found;
  ScanScratch scratch;
  Span body;
  for (std::size_t at = 0; find_quoted(text, at, scratch, body, at);) {
    found += span_text(body) + "end " + std::to_string(at) + "\n";
  }
  return found;
}

std::string scanner_collapsed(const std::string& text) {
  Span inside;
  if (!find_collapsed_array(text, inside)) {
    return "";
  }
  return span_text(inside) + "end " + std::to_string(inside.end + 1) + "\n";
}

// The skipped objects as the regex leaves them: every "{" outside all
// branch matches and outside strings, but the first "{" outside a string.
// The bytes between matches are lexed as JSON; a match, which the regex
// finds inside a string too, ends outside any string. With them, the line
// of the first one (lines from 1, each ending at a line feed; 0 when none).
struct Skipped {
  std::size_t count = 0;
  std::size_t first_line = 0;
  bool operator==(const Skipped&) const = default;
};

void PrintTo(const Skipped& skipped, std::ostream* out) {
  *out << skipped.count << " from line " << skipped.first_line;
}

Skipped oracle_skipped(const std::string& text) {
  std::vector<std::size_t> match_end(text.size(), 0);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), branch_pattern());
       it != std::sregex_iterator(); ++it) {
    match_end[it->position(0)] = it->position(0) + it->length(0);
  }
  Skipped skipped;
  std::size_t line = 1;
  bool opened = false;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    char byte = text[at];
    if (match_end[at] != 0) {
      opened = opened || !in_string;
      in_string = escaped = false;
      line += std::count(text.begin() + at, text.begin() + match_end[at], '\n');
      at = match_end[at] - 1;
      continue;
    }
    line += byte == '\n';
    if (in_string) {
      in_string = escaped || byte != '"';
      escaped = !escaped && byte == '\\';
    } else if (byte == '"') {
      in_string = true;
    } else if (byte == '{') {
      if (opened && skipped.count++ == 0) {
        skipped.first_line = line;
      }
      opened = true;
    }
  }
  return skipped;
}

Skipped scanner_skipped(const std::string& text) {
  NodeList nodes;
  CollapsedList collapsed;
  ScanNotes notes;
  scan_tree_text(text, testing::test_arena(), nodes, collapsed, notes);
  return {notes.skipped_objects, notes.first_skipped_line};
}

// Checks all three patterns on `text`, the quoted one both on the whole
// text and on the collapsed array's capture, as the reader uses it, and the
// count of skipped objects.
void expect_same_as_regex(const std::string& text) {
  SCOPED_TRACE(::testing::PrintToString(text));
  EXPECT_EQ(scanner_branches(text), oracle_matches(text, branch_pattern()));
  EXPECT_EQ(scanner_skipped(text), oracle_skipped(text));
  std::string collapsed = oracle_matches(text, collapsed_pattern());
  EXPECT_EQ(scanner_collapsed(text), collapsed.substr(0, collapsed.find('\n') + 1));
  EXPECT_EQ(scanner_quoted(text), oracle_matches(text, quoted_pattern()));
  Span inside;
  if (find_collapsed_array(text, inside)) {
    std::string array = text.substr(inside.begin, inside.end - inside.begin);
    EXPECT_EQ(scanner_quoted(array), oracle_matches(array, quoted_pattern()));
  }
}

TEST(PatternScanner, AgreesWithRegexOnHandPickedInputs) {
  const std::vector<std::string> inputs = {
      R"({"id":"1","nome":"a"})",
      R"({ "id": "1", "nome": "Comprar \"pão\"" })",
      R"({"id":"1","nome":"a\"})",                // the text may end in its own backslash
      R"({"id":"1","nome":"a\"} "x" })",          // ...unless a later quote closes it
      R"({"id":"1\","nome":"a"})",                // id ending in a backslash
      R"({"id":"1\", "nome": "2", "nome":"b"})",  // the id may swallow a whole member
      R"({"id":"\\","nome":"\\\"})",
      R"({"id":"\\\","nome":"x"} {"id":"2","nome":"y"})",
      "{\"id\":\"a\\\nb\",\"nome\":\"c\\\r\"}",  // backslash before line ends
      R"({"id":"1","nome":"a"}{"id":"2","nome":"b"})",
      R"({{"id":"1","nome":"a"}})",
      R"({"nome":"a","id":"1"})",
      R"({"id":1,"nome":"a"})",
      R"({"id":"1","nome":"a","x":"y"})",
      "{\n\t\"id\"\v:\f\"1\"\r,\n\"nome\"\n:\n\"a\"\n}",
      R"("recolhidos": ["1", "2"] "recolhidos": ["3"])",
      R"("recolhidos" : [1, 2, "a\"b", "c\\"])",
      R"("recolhidos": ["a\"] "recolhidos": ["b"])",
      R"("recolhidos": x "recolhidos": ["b"])",
      R"("recolhidos": ["unclosed)",
      R"("a\"b" "c\\" "d\)",
      R"("\"")",
      "\"\\",
      "",
  };
  for (const std::string& input : inputs) {
    expect_same_as_regex(input);
  }
}

// Pieces that the patterns care about, so that random strings of them come
// near matches often.
const std::vector<std::string>& pieces() {
  static const std::vector<std::string> list = {
      "\"",         "\\",
      "\\",         "{",
      "}",          "[",
      "]",          ":",
      ",",          " ",
      "\n",         "\r",
      "\t",         "\v",
      "\f",         "a",
      "1",          ".",
      "u",          "\"id\"",
      "\"nome\"",   "\"recolhidos\"",
      "\\\"",       "\\\\",
      "{\"id\":\"", "\",\"nome\":\"",
      "\" }",       "\"recolhidos\": [",
      "é",
  };
  return list;
}

std::string random_mix(std::mt19937& random, std::size_t piece_count) {
  std::string text;
  std::uniform_int_distribution<std::size_t> pick(0, pieces().size() - 1);
  for (std::size_t i = 0; i < piece_count; ++i) {
    text += pieces()[pick(random)];
  }
  return text;
}

TEST(PatternScanner, AgreesWithRegexOnRandomMixes) {
  std::mt19937 random(20261222);
  std::uniform_int_distribution<std::size_t> length(0, 60);
  for (int round = 0; round < 6000; ++round) {
    expect_same_as_regex(random_mix(random, length(random)));
    if (::testing::Test::HasFailure()) {
      return;  // one input is enough to see the fault
    }
  }
}

constexpr char kRealFile[] = R"({
  "marca": "tilvor",
  "nome": "lista",
  "galhos": [
    { "id": "1", "nome": "Compras" },
    { "id": "1.1", "nome": "p\u00e3o \\ barra" },
    { "id": "2", "nome": "Comprar \"pão de queijo\"" },
    { "id": "2.1", "nome": "tab\there\nnova" },
    { "id": "10", "nome": "Outros" }
  ],
  "recolhidos": [
    "2",
    "1"
  ]
})";

// Random edits of a real file: bytes removed, doubled, replaced by pieces.
std::string mutate(std::mt19937& random, std::string text) {
  std::uniform_int_distribution<int> edits(1, 6);
  std::uniform_int_distribution<std::size_t> piece(0, pieces().size() - 1);
  for (int count = edits(random); count > 0 && !text.empty(); --count) {
    std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
    std::size_t span = std::uniform_int_distribution<std::size_t>(1, 8)(random);
    switch (std::uniform_int_distribution<int>(0, 3)(random)) {
      case 0:
        text.erase(at, span);
        break;
      case 1:
        text.insert(at, text.substr(at, span));
        break;
      case 2:
        text.replace(at, 1, pieces()[piece(random)]);
        break;
      default:
        text.insert(at, pieces()[piece(random)]);
        break;
    }
  }
  return text;
}

TEST(PatternScanner, AgreesWithRegexOnMutatedFiles) {
  std::mt19937 random(4242);
  for (int round = 0; round < 4000; ++round) {
    expect_same_as_regex(mutate(random, kRealFile));
    if (::testing::Test::HasFailure()) {
      return;
    }
  }
}

TEST(PatternScanner, NotesWhatTellsATreeFromAnotherFile) {
  struct Case {
    const char* name;
    std::string text;
    bool galhos;
    bool recolhidos;
    bool blank;
    std::size_t skipped;
  };
  const Case cases[] = {
      {"empty", "", false, false, true, 0},
      {"white space", " \t\r\n\v\f", false, false, true, 0},
      {"an empty object", "{}", false, false, true, 0},
      {"an empty object spread out", " \n{ \n }\n", false, false, true, 0},
      {"two empty objects", "{}{}", false, false, false, 1},
      {"an object not closed", "{", false, false, false, 0},
      {"a closing brace alone", "}", false, false, false, 0},
      {"an empty array", "[]", false, false, false, 0},
      {"a foreign object", R"({"name":"meu-app"})", false, false, false, 0},
      {"the branches key", R"({"galhos": []})", true, false, false, 0},
      {"the collapsed key", R"({"recolhidos": ["1"]})", false, true, false, 0},
      {"a key without quotes", "galhos recolhidos", false, false, false, 0},
      {"keys as values", R"({"a": "galhos", "b": ["recolhidos"]})", true, true, false, 0},
      {"names before ids", R"({"galhos": [{"nome": "x", "id": "2"}]})", true, false, false, 1},
      {"a third member", R"({"galhos":[{"id":"1","nome":"a","feito":true}]})", true, false, false,
       1},
      {"a numeric id", R"({"galhos":[{ "id": 3, "nome": "y" }]})", true, false, false, 1},
      {"a brace inside a branch", R"({"galhos":[{"id":"1","nome":"{x}"}]})", true, false, false, 0},
      {"a branch first", R"({"id":"1","nome":"a"}{"x":1})", false, false, false, 1},
      {"an object inside a foreign one", R"({"a":{"b":{}}})", false, false, false, 2},
      {"braces in texts", R"({"nome": "a{b", "x": ["{", "\"{"], "y": {"z": "}{"}})", false, false,
       false, 1},
      {"a brace in the text of a skipped object",
       R"({"galhos":[{"id":"3","nome":"use {x}","feito":true}]})", true, false, false, 1},
      // The regex knows no strings: the branch is read, and the quote after it
      // is taken to open one, so the object of "b" goes uncounted.
      {"a branch inside a string", R"({"a": "{"id":"1","nome":"x"}", "b": {}})", false, false,
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeList nodes;
    CollapsedList collapsed;
    ScanNotes notes;
    scan_tree_text(c.text, testing::test_arena(), nodes, collapsed, notes);
    EXPECT_EQ(notes.galhos_key, c.galhos);
    EXPECT_EQ(notes.recolhidos_key, c.recolhidos);
    EXPECT_EQ(notes.blank, c.blank);
    EXPECT_EQ(is_blank_tree_text(c.text), c.blank);
    EXPECT_EQ(notes.skipped_objects, c.skipped);
    EXPECT_EQ(notes.skipped_objects, oracle_skipped(c.text).count);
  }
}

// The line of the first skipped object: on the first line, the last (with
// and without a final line feed), after a lone carriage return, which ends
// no line, and after line feeds inside strings and branches, which do.
TEST(PatternScanner, FindsTheLineOfTheFirstSkippedObject) {
  struct Case {
    const char* name;
    std::string text;
    Skipped skipped;
  };
  const std::string branch = R"({"id":"1","nome":"a"})";
  const std::string names_first = R"({"nome":"b","id":"2"})";
  const Case cases[] = {
      {"nothing skipped", "{\n\"galhos\": [\n" + branch + "\n]\n}\n", {0, 0}},
      {"on the first line", "{\"galhos\": [" + names_first + ",\n" + branch + "]}\n", {1, 1}},
      {"on the last line", "{\n\"galhos\": [\n" + branch + ",\n" + names_first, {1, 4}},
      {"on the last line, ended",
       "{\n\"galhos\": [\n" + branch + ",\n" + names_first + "]}\n",
       {1, 4}},
      {"after a carriage return alone", "{\r\"galhos\": [\r" + names_first + "]}", {1, 1}},
      {"after a carriage return and a line feed",
       "{\r\n\"galhos\": [\r\n" + names_first + "]}",
       {1, 3}},
      {"after line feeds in a string and a branch",
       "{\"a\": \"x\ny\",\n{\"id\":\"1\",\n\"nome\":\"a\"}\n" + names_first + names_first + "}",
       {2, 5}},
      {"the first of several", "{\n\n" + names_first + "\n" + names_first + "}", {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(oracle_skipped(c.text), c.skipped);
    EXPECT_EQ(scanner_skipped(c.text), c.skipped);
  }
}

// Inputs on which a backtracking matcher without memory takes exponential
// time or recurses too deep; each must simply finish with the right answer.
TEST(PatternScanner, FinishesOnLongAndAmbiguousValues) {
  std::string backslashes(200000, '\\');
  std::string text = "{\"id\":\"" + backslashes + "\",\"nome\":\"" + backslashes + "\" x";
  ScanScratch scratch;
  BranchMatch match;
  EXPECT_FALSE(find_branch(text, 0, scratch, match));

  std::string alternating;
  for (int i = 0; i < 50000; ++i) {
    alternating += "\\\"\\\\";
  }
  text = "{\"id\":\"" + alternating + "\",\"nome\":\"" + alternating + "\"}";
  ASSERT_TRUE(find_branch(text, 0, scratch, match));
  EXPECT_EQ(match.end, text.size());
  EXPECT_EQ(match.id.end - match.id.begin, alternating.size());

  text = std::string(100000, '{') + "\"id\":\"" + std::string(100000, 'a');
  EXPECT_FALSE(find_branch(text, 0, scratch, match));
}

}  // namespace
}  // namespace tilv
