/*
 * Checks what parse_options makes of a command line, by looking only at the record it returns. One
 * test sends padded values through a joined and a separate option; the other walks a table that
 * pairs an argument list with the whole record expected from it. Expected records start from the
 * defaults and change only the fields a row is about, so a field that a row leaves out is checked
 * to have kept its default.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

namespace tilv {
namespace {

// Every text value is trimmed of ASCII white space alone.
TEST(Trim, OnlyAsciiWhiteSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a  b  ", "a  b"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // a no-break space is not trimmed
      {"\r\nx\t", "x"},
  };
  for (const auto& [given, trimmed] : cases) {
    SCOPED_TRACE(given);
    // The joined form cuts the value out of the argument after the equals sign, while the separate
    // form below takes a whole argument, so each row has both ways of reading a value trimmed.
    EXPECT_EQ(parse_options({"--ag=" + given}).add_text, trimmed);
    EXPECT_EQ(parse_options({"--procurar", given}).search_text, trimmed);
  }
}

// Builds an expected record from the defaults. The parameter is a plain function pointer, so the
// lambdas passed in the table must capture nothing.
Options with(void (*set)(Options&)) {
  Options options;
  set(options);
  return options;
}

// One row of the table. Rows are filled by position, so the order of these fields must match them.
struct ParseCase {
  std::string name;
  std::vector<std::string> arguments;
  Options expected;
};

TEST(ParseOptions, ScanAndNormalisation) {
  // Three rows depend on fine points. "--em=10." gives "10", because the final dot keeps the
  // digits-only shorthand from making it "1.0". "--sa=  " trims to nothing yet still keeps "x"
  // from becoming the tree name. "--sa" with nothing after it is dropped.
  const ParseCase cases[] = {
      {"nothing", {}, Options{}},
      {"last sa wins", {"--sa=a", "--sa=b"}, with([](Options& o) { o.tree_name = "b"; })},
      {"sa replaces bare", {"x", "--sa=b"}, with([](Options& o) { o.tree_name = "b"; })},
      {"bare after sa ignored", {"--sa=b", "x"}, with([](Options& o) { o.tree_name = "b"; })},
      {"separate sa at end ignored", {"--sa"}, Options{}},
      {"separate sa takes anything", {"--sa", "--legenda"}, with([](Options& o) {
         // A separate --sa takes the next argument whatever it looks like, so the legend stays
         // off.
         o.tree_name = "--legenda";
       })},
      {"ag takes an option name", {"--ag", "--em"}, with([](Options& o) { o.add_text = "--em"; })},
      {"separate recolher with value", {"--recolher", "1.2"}, with([](Options& o) {
         o.collapse_requested = true;
         o.collapse_id = "1.2";
       })},
      {"recolher before an option", {"--recolher", "--legenda"}, with([](Options& o) {
         // The value of --recolher is optional: an argument that is itself an option is left for
         // the scan, which then turns the legend on.
         o.collapse_requested = true;
         o.show_legend = true;
       })},
      {"recolher takes a bare word", {"--recolher", "notas"}, with([](Options& o) {
         // The word goes to --recolher before it can count as a bare argument, so no tree is
         // named.
         o.collapse_requested = true;
         o.collapse_id = "notas";
       })},
      {"expandir at the end", {"--expandir"}, with([](Options& o) { o.expand_requested = true; })},
      {"joined expandir empty", {"--expandir="}, with([](Options& o) {
         // The flag is what tells a request for every branch from no request, since the id is
         // empty in both.
         o.expand_requested = true;
       })},
      {"joined recolher", {"--recolher=3"}, with([](Options& o) {
         o.collapse_requested = true;
         o.collapse_id = "3";
       })},
      {"procurar at the end", {"--procurar"}, Options{}},
      {"em trimmed", {"--em= 3 "}, with([](Options& o) { o.at_id = "3"; })},
      {"em shorthand", {"--em=12"}, with([](Options& o) { o.at_id = "1.2"; })},
      {"em dotted", {"--em=1.2"}, with([](Options& o) { o.at_id = "1.2"; })},
      {"em final dot", {"--em=10."}, with([](Options& o) { o.at_id = "10"; })},
      {"de shorthand", {"--de=123"}, with([](Options& o) { o.from_id = "1.2.3"; })},
      {"para separate", {"--para", "45"}, with([](Options& o) { o.to_id = "4.5"; })},
      {"dg as typed", {"--dg=123"}, with([](Options& o) { o.delete_id = "123"; })},
      {"podar as typed", {"--podar", " 12 "}, with([](Options& o) { o.prune_id = "12"; })},
      {"recolher as typed", {"--recolher=12"}, with([](Options& o) {
         // No shorthand here: "12" stays "12", where --em would give "1.2".
         o.collapse_requested = true;
         o.collapse_id = "12";
       })},
      {"ag of spaces", {"--ag=   "}, Options{}},
      {"empty sa still blocks bare", {"--sa=  ", "x"}, Options{}},
      {"single dash is bare", {"-h"}, with([](Options& o) { o.tree_name = "-h"; })},
      {"inner space and bytes kept", {"--ag=  a  b\xc3\xa3  "}, with([](Options& o) {
         o.add_text = "a  b\xc3\xa3";
       })},
      {"legenda with value ignored", {"--legenda=x", "--", "--unknown", "t"}, with([](Options& o) {
         // None of the three ignored arguments takes the word after it, so "t" is still the first
         // bare argument.
         o.tree_name = "t";
       })},
      {"all valued options",
       {"--eg", "e", "--replace=[a][b]", "--procurar", "p", "--de", "1"},
       with([](Options& o) {
         o.edit_text = "e";
         o.replace_spec = "[a][b]";
         o.search_text = "p";
         o.from_id = "1";
       })},
      {"joined needs the equals sign", {"--sax", "--agora=1"}, Options{}},
      {"last occurrence wins", {"--dg=1", "--dg", "2"}, with([](Options& o) {
         // The two forms compete on equal terms: the later "2" replaces the joined "1".
         o.delete_id = "2";
       })},
      {"help", {"--help"}, with([](Options& o) { o.info = InfoRequest::Help; })},
      {"ajuda after the tree", {"t", "--ajuda"}, with([](Options& o) {
         o.tree_name = "t";
         o.info = InfoRequest::Help;
       })},
      {"versao before the tree", {"--versao", "t"}, with([](Options& o) {
         o.tree_name = "t";
         o.info = InfoRequest::Version;
       })},
      {"version among edits", {"--sa=t", "--dg=1", "--version", "--ag=x"}, with([](Options& o) {
         o.tree_name = "t";
         o.delete_id = "1";
         // A version word does not stop the scan, so the --ag after it is still read.
         o.add_text = "x";
         o.info = InfoRequest::Version;
       })},
      {"first of version and help wins", {"--version", "--help"}, with([](Options& o) {
         o.info = InfoRequest::Version;
       })},
      {"first of ajuda and versao wins", {"--ajuda", "--versao", "--version"}, with([](Options& o) {
         o.info = InfoRequest::Help;
       })},
      {"help taken by sa", {"--sa", "--help"}, with([](Options& o) { o.tree_name = "--help"; })},
      {"versao taken by ag", {"--ag", "--versao"}, with([](Options& o) {
         o.add_text = "--versao";
       })},
      {"help taken by procurar", {"--procurar", "--ajuda"}, with([](Options& o) {
         o.search_text = "--ajuda";
       })},
      {"taken value, then the word counts", {"--em", "--help", "--help"}, with([](Options& o) {
         // The first "--help" is the value of --em, and not being all digits it gets no dots; only
         // the second counts as a request.
         o.at_id = "--help";
         o.info = InfoRequest::Help;
       })},
      {"recolher leaves help alone", {"--recolher", "--help"}, with([](Options& o) {
         o.collapse_requested = true;
         o.info = InfoRequest::Help;
       })},
      {"help after a lone dash dash", {"--", "--versao"}, with([](Options& o) {
         // A lone "--" does not end the options, so the word after it still counts.
         o.info = InfoRequest::Version;
       })},
      {"joined help and version ignored", {"--help=1", "--version=", "--ajuda=x"}, Options{}},
      {"near spellings ignored", {"--Help", "--ajud", "--vers\xc3\xa3o", "--helpx"}, Options{}},
      {"single dash letters are bare", {"-h", "-v"}, with([](Options& o) { o.tree_name = "-h"; })},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Options parsed = parse_options(c.arguments);
    // Comparing field by field makes a failure name the field and show both values. A field added
    // to Options needs its own line here, or a difference in it goes unnoticed.
    EXPECT_EQ(parsed.tree_name, c.expected.tree_name);
    EXPECT_EQ(parsed.add_text, c.expected.add_text);
    EXPECT_EQ(parsed.at_id, c.expected.at_id);
    EXPECT_EQ(parsed.from_id, c.expected.from_id);
    EXPECT_EQ(parsed.to_id, c.expected.to_id);
    EXPECT_EQ(parsed.delete_id, c.expected.delete_id);
    EXPECT_EQ(parsed.prune_id, c.expected.prune_id);
    EXPECT_EQ(parsed.edit_text, c.expected.edit_text);
    EXPECT_EQ(parsed.replace_spec, c.expected.replace_spec);
    EXPECT_EQ(parsed.collapse_id, c.expected.collapse_id);
    EXPECT_EQ(parsed.expand_id, c.expected.expand_id);
    EXPECT_EQ(parsed.search_text, c.expected.search_text);
    EXPECT_EQ(parsed.collapse_requested, c.expected.collapse_requested);
    EXPECT_EQ(parsed.expand_requested, c.expected.expand_requested);
    EXPECT_EQ(parsed.show_legend, c.expected.show_legend);
    EXPECT_EQ(parsed.info, c.expected.info);
  }
}

}  // namespace
}  // namespace tilv
