/*
 * Turns the command line into Options without reporting errors: what matches nothing is skipped.
 * parse_options walks the arguments, and scan_one tries each against the table of valued options
 * before the plain flags and the bare tree name, returning how many it used. Values are stored raw
 * while scanning, a later one replacing an earlier one, and normalise cleans them at the end.
 */
#include "cli/options.h"

#include <array>

#include "ids/branch_id.h"

namespace tilv {

namespace {

// `text` without leading and trailing ASCII white space; bytes from 0x80 up
// are never white space.
std::string trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    // A value of nothing but white space becomes empty, the same as a value not given.
    return {};
  }
  std::size_t last = text.find_last_not_of(kSpace);
  // Both ends are inclusive, hence the 1: for " abc " first is 1 and last is 3, which keeps 3
  // bytes.
  return std::string(text.substr(first, last - first + 1));
}

// One row ties an option to the members of Options it sets. Scanning and trimming both go through
// the table, so a new row is parsed and trimmed without further code.
struct ValuedOption {
  std::string_view name;  // the separate form; the joined form adds "="
  std::string Options::*field;
  // Set whenever the option appears, its value then optional: the next
  // argument is taken only when it is no option. Null: a value is needed.
  bool Options::*flag;
};

// In the order in which an argument is tested.
constexpr std::array<ValuedOption, 12> kValuedOptions{{
    {"--sa", &Options::tree_name, nullptr},
    {"--ag", &Options::add_text, nullptr},
    {"--em", &Options::at_id, nullptr},
    {"--de", &Options::from_id, nullptr},
    {"--para", &Options::to_id, nullptr},
    {"--dg", &Options::delete_id, nullptr},
    {"--podar", &Options::prune_id, nullptr},
    {"--eg", &Options::edit_text, nullptr},
    {"--replace", &Options::replace_spec, nullptr},
    {"--recolher", &Options::collapse_id, &Options::collapse_requested},
    {"--expandir", &Options::expand_id, &Options::expand_requested},
    {"--procurar", &Options::search_text, nullptr},
}};

// Matches only when "=" directly follows the full name, so "--emx=1" is not "--em". The size test
// comes first and keeps the index of the "=" within the argument.
bool takes_joined(const ValuedOption& option, std::string_view argument, Options& options) {
  if (argument.size() <= option.name.size() || !argument.starts_with(option.name) ||
      argument[option.name.size()] != '=') {
    return false;
  }
  // For "--em=1.2" the name has 4 bytes and the value starts at 5. Nothing after the "=" stores an
  // empty value, which still counts as a match.
  options.*option.field = std::string(argument.substr(option.name.size() + 1));
  if (option.flag != nullptr) {
    options.*option.flag = true;
  }
  return true;
}

// Returns how many arguments the separate form consumed: 0 when it does not
// match, 1 for the option alone, 2 with its value.
std::size_t takes_separate(const ValuedOption& option, const std::vector<std::string>& arguments,
                           std::size_t index, Options& options) {
  if (arguments[index] != option.name) {
    return 0;
  }
  bool has_next = index + 1 < arguments.size();
  if (option.flag == nullptr) {
    if (!has_next) {
      return 0;  // falls through and is ignored
    }
    // A needed value is taken whatever it looks like: "--ag --legenda" stores "--legenda" as the
    // text and prints no legend.
    options.*option.field = arguments[index + 1];
    return 2;
  }
  options.*option.flag = true;
  // "--recolher 1.2" uses two arguments, "--recolher --legenda" one. A tree name placed right
  // after such an option is therefore taken as its value.
  if (has_next && !arguments[index + 1].starts_with("--")) {
    options.*option.field = arguments[index + 1];
    return 2;
  }
  return 1;
}

InfoRequest info_request_named(std::string_view argument) {
  if (argument == "--help" || argument == "--ajuda") {
    return InfoRequest::Help;
  }
  if (argument == "--version" || argument == "--versao") {
    return InfoRequest::Version;
  }
  return InfoRequest::None;
}

// Returns at least 1, even for an argument it ignores, which is what lets the loop in
// parse_options end.
std::size_t scan_one(const std::vector<std::string>& arguments, std::size_t index,
                     Options& options) {
  const std::string& argument = arguments[index];
  for (const ValuedOption& option : kValuedOptions) {
    if (takes_joined(option, argument, options)) {
      return 1;
    }
    if (std::size_t used = takes_separate(option, arguments, index, options)) {
      return used;
    }
  }
  if (argument == "--legenda") {
    options.show_legend = true;
  } else if (InfoRequest info = info_request_named(argument); info != InfoRequest::None) {
    // The first request stands: "--versao --help" asks for the version.
    if (options.info == InfoRequest::None) {
      options.info = info;
    }
  } else if (options.tree_name.empty() && !argument.starts_with("--")) {
    // A bare word counts only while no name is set, and --sa overwrites whatever is there, so a
    // name given with --sa wins in either order. Further bare words are ignored.
    options.tree_name = argument;
  }
  return 1;
}

// Runs once, after the last argument, so it sees only the values that stood. Trimming comes first,
// so that auto_dot_id_arg gets ids without surrounding white space.
void normalise(Options& options) {
  for (const ValuedOption& option : kValuedOptions) {
    options.*option.field = trim(options.*option.field);
  }
  // Only these three ids are rewritten, as the help text says: "12" means 1.2 here, while --dg,
  // --podar, --recolher and --expandir keep their number as typed.
  options.at_id = auto_dot_id_arg(options.at_id);
  options.from_id = auto_dot_id_arg(options.from_id);
  options.to_id = auto_dot_id_arg(options.to_id);
}

// Kept within 80 columns, the width of the terminal it is read in.
constexpr std::string_view kHelp =
    "uso: tilv --sa=<nome> [--ag=<galho>] [--em=<numero>] [--legenda]\n"
    "Mantém esboços em árvore: galhos numerados com pontos (1, 1.2, 1.2.3), um\n"
    "arquivo JSON por árvore. Cada execução faz no máximo uma edição, grava o\n"
    "arquivo e imprime a árvore.\n"
    "\n"
    "Opções:\n"
    "  --sa=<nome>, <nome>        a árvore, no arquivo <nome>.json\n"
    "  --ag=<texto>               acrescenta um galho, na raiz seguinte ou em --em\n"
    "  --em=<numero>              onde acrescentar; o galho a editar; raiz da busca\n"
    "  --eg=<texto>               troca o texto do galho --em\n"
    "  --replace='[atual][novo]'  troca atual por novo no texto do galho --em\n"
    "  --dg=<numero>              apaga o galho com tudo o que está abaixo dele\n"
    "  --podar=<numero>           apaga o que está abaixo do galho e o conserva\n"
    "  --de=<numero> --para=<numero>\n"
    "                             move o galho com a sua subárvore\n"
    "  --recolher[=<numero>]      recolhe o galho, ou as raízes que têm filhos\n"
    "  --expandir[=<numero>]      expande o galho, ou a árvore toda\n"
    "  --procurar=<texto>         abre o caminho até cada galho que contém o texto\n"
    "  --legenda                  imprime a legenda de cores\n"
    "  --ajuda, --help            mostra esta ajuda e termina\n"
    "  --versao, --version        mostra a versão e termina\n"
    "\n"
    "Cada opção com valor também o aceita como argumento seguinte (--em 1.2).\n"
    "Em --em, --de e --para, um número sem pontos conta um nível por dígito\n"
    "(12 é 1.2); um ponto no fim o mantém inteiro (12. é a raiz 12).\n"
    "\n"
    "Arquivos:\n"
    "  <nome>.json                a árvore, regravada inteira a cada execução\n"
    "  <nome>.json~               o arquivo anterior, guardado quando a árvore\n"
    "                             editada à mão tinha objetos que não foram lidos\n"
    "  a árvore e seu diretório   bloqueados (flock) durante a execução\n"
    "\n"
    "NO_COLOR não vazia desliga as cores.\n"
    "Status: 0 sucesso; 1 falha na árvore ou na gravação; 2 linha de comando\n"
    "incompleta ou número inutilizável.\n"
    "\n"
    "Manual completo: man tilv\n";

// TILV_VERSION comes from the project's version in CMake.
constexpr std::string_view kVersion = "tilv " TILV_VERSION "\n";

}  // namespace

std::string_view help_text() { return kHelp; }

std::string_view version_text() { return kVersion; }

// The first line of the help with its line break, so the two texts cannot drift apart. The view
// points into the constant and stays valid for the whole run.
std::string_view usage_line() { return kHelp.substr(0, kHelp.find('\n') + 1); }

Options parse_options(const std::vector<std::string>& arguments) {
  Options options;
  for (std::size_t index = 0; index < arguments.size();) {
    // Steps by what was used: with "--em", "1.2", "--legenda" the index goes 0, 2, 3, and "1.2" is
    // never taken for a tree name.
    index += scan_one(arguments, index, options);
  }
  normalise(options);
  return options;
}

}  // namespace tilv
