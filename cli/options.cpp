#include "cli/options.h"

#include <array>

#include "ids/branch_id.h"

namespace tilv {

std::string trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  std::size_t last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

namespace {

enum class NextValue { Always, UnlessOption };

struct ValuedOption {
  std::string_view name;  // the separate form; the joined form adds "="
  std::string Options::*field;
  bool Options::*flag;  // set whenever the option appears, or null
  NextValue next;
};

// In the order in which an argument is tested.
constexpr std::array<ValuedOption, 12> kValuedOptions{{
    {"--sa", &Options::tree_name, nullptr, NextValue::Always},
    {"--ag", &Options::add_text, nullptr, NextValue::Always},
    {"--em", &Options::at_id, nullptr, NextValue::Always},
    {"--de", &Options::from_id, nullptr, NextValue::Always},
    {"--para", &Options::to_id, nullptr, NextValue::Always},
    {"--dg", &Options::delete_id, nullptr, NextValue::Always},
    {"--podar", &Options::prune_id, nullptr, NextValue::Always},
    {"--eg", &Options::edit_text, nullptr, NextValue::Always},
    {"--replace", &Options::replace_spec, nullptr, NextValue::Always},
    {"--recolher", &Options::collapse_id, &Options::collapse_requested, NextValue::UnlessOption},
    {"--expandir", &Options::expand_id, &Options::expand_requested, NextValue::UnlessOption},
    {"--procurar", &Options::search_text, nullptr, NextValue::Always},
}};

bool starts_with_option_dashes(std::string_view text) { return text.starts_with("--"); }

bool takes_joined(const ValuedOption& option, std::string_view argument, Options& options) {
  if (argument.size() <= option.name.size() || !argument.starts_with(option.name) ||
      argument[option.name.size()] != '=') {
    return false;
  }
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
  if (option.next == NextValue::Always) {
    if (!has_next) {
      return 0;  // falls through and is ignored
    }
    options.*option.field = arguments[index + 1];
    return 2;
  }
  options.*option.flag = true;
  if (has_next && !starts_with_option_dashes(arguments[index + 1])) {
    options.*option.field = arguments[index + 1];
    return 2;
  }
  return 1;
}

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
  } else if (options.tree_name.empty() && !starts_with_option_dashes(argument)) {
    options.tree_name = argument;
  }
  return 1;
}

void normalise(Options& options) {
  for (const ValuedOption& option : kValuedOptions) {
    options.*option.field = trim(options.*option.field);
  }
  options.at_id = auto_dot_id_arg(options.at_id);
  options.from_id = auto_dot_id_arg(options.from_id);
  options.to_id = auto_dot_id_arg(options.to_id);
}

}  // namespace

Options parse_options(const std::vector<std::string>& arguments) {
  Options options;
  for (std::size_t index = 0; index < arguments.size();) {
    index += scan_one(arguments, index, options);
  }
  normalise(options);
  return options;
}

}  // namespace tilv
