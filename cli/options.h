#pragma once

// The command line, read into one record. Parsing never fails and prints
// nothing: unknown or incomplete arguments are ignored, and the run decides
// what a missing value means. Also the texts of --help and --version, which
// describe this command line.

#include <string>
#include <string_view>
#include <vector>

namespace tilv {

// A request that the run answers alone, leaving every tree untouched.
enum class InfoRequest { None, Help, Version };

struct Options {
  std::string tree_name;     // --sa, or the first bare argument
  std::string add_text;      // --ag
  std::string at_id;         // --em (digits-only shorthand applied)
  std::string from_id;       // --de (shorthand applied)
  std::string to_id;         // --para (shorthand applied)
  std::string delete_id;     // --dg, as typed
  std::string prune_id;      // --podar, as typed
  std::string edit_text;     // --eg
  std::string replace_spec;  // --replace, "[current][new]"
  std::string collapse_id;   // --recolher; empty means every root branch
  std::string expand_id;     // --expandir; empty means every branch
  std::string search_text;   // --procurar
  bool collapse_requested = false;
  bool expand_requested = false;
  bool show_legend = false;  // --legenda
  // --help or --ajuda, --version or --versao: the first of them given
  InfoRequest info = InfoRequest::None;

  bool operator==(const Options&) const = default;
};

// Reads `arguments` (those after the program name) into Options, trims every
// text value and applies the digits-only shorthand to --em, --de and --para.
// A help or version word counts wherever the scan would otherwise ignore it;
// one taken as an option's value stays that value.
Options parse_options(const std::vector<std::string>& arguments);

// What --help prints on standard output: the usage line, one line per
// option, the files a run uses and where the manual is.
std::string_view help_text();

// The usage line, with its line feed: the first line of help_text(), and
// what a run without a tree name writes on standard error.
std::string_view usage_line();

// What --version prints: "tilv", the build's version and a line feed.
std::string_view version_text();

}  // namespace tilv
