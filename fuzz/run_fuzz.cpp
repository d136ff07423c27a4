// Whole runs in-process: the input is split into an argument list, drawn so
// that most arguments are real options with plausible values, and the tree
// file, either raw bytes or a tree drawn from the input and written in the
// saved layout (so that edits meet real branches). Whatever happens, the
// status is 0, 1 or 2; a failed run leaves the directory byte for byte as it
// was, prints one line on standard error (the usage line, or one starting
// "tilvor: ") and nothing on standard output; a successful run leaves a file
// that reads back normalised and that a second save reproduces byte for
// byte, and no stray file beside it but, when it says so on standard error,
// the previous file kept byte for byte. Help and version print their text
// and leave the directory as it was.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/run.h"
#include "display/shown_text.h"
#include "fuzz/byte_source.h"
#include "store/paths.h"
#include "store/reader.h"
#include "store/writer.h"
#include "tests/tree_support.h"
#include "tree/tree_document.h"

namespace {

using tilv::fuzz::ByteSource;

constexpr std::string_view kUsage =
    "uso: tilv --sa=<nome> [--ag=<galho>] [--em=<numero>] [--legenda]\n";

const char* const kOptions[] = {"--sa",       "--ag",       "--em",     "--de",      "--para",
                                "--dg",       "--podar",    "--eg",     "--replace", "--recolher",
                                "--expandir", "--procurar", "--legenda"};

// Drawn rarely: each one turns the whole run into printing a text.
const char* const kInfoWords[] = {"--help", "--ajuda", "--version", "--versao"};

const char* const kValues[] = {"1",
                               "2",
                               "1.1",
                               "1.2",
                               "12",
                               "10.",
                               "3",
                               "0",
                               "2.1",
                               "x",
                               "",
                               " 3 ",
                               "1..2",
                               "2147483647",
                               "2147483648",
                               "1.2147483647",
                               "a",
                               "[a][b]",
                               "[][x]",
                               "[a",
                               "t",
                               "--",
                               "t.json",
                               "1.2.",
                               "01",
                               "9.1",
                               "\x1b[2J",
                               "a\nb",
                               "[a][]",
                               "[\\][\"]",
                               "-1",
                               "1.01",
                               "4294967297",
                               "2.2.2",
                               "[galho][novo]",
                               "\xff\xfe",
                               "1 .2"};

// A branch id of one to four small parts, sometimes with a leading zero.
std::string draw_id(ByteSource& source) {
  std::uint8_t shape = source.byte();
  std::size_t parts = 1 + shape % 4;
  std::string id;
  for (std::size_t i = 0; i < parts; ++i) {
    id += i == 0 ? "" : ".";
    id += (shape & 0x80) != 0 && i + 1 == parts ? "0" : "";
    id += std::to_string(source.byte() % 6);
  }
  return id;
}

std::string draw_value(ByteSource& source) {
  std::uint8_t choice = source.byte();
  if (choice < 120) {
    return kValues[choice % std::size(kValues)];
  }
  if (choice < 220) {
    return draw_id(source);
  }
  return source.text(12);
}

void add_option(ByteSource& source, std::vector<std::string>& arguments) {
  std::uint8_t kind = source.byte();
  if (kind >= 240) {
    arguments.push_back(source.text(8));  // anything at all
    return;
  }
  if (kind >= 236) {
    arguments.push_back(kInfoWords[kind % std::size(kInfoWords)]);
    return;
  }
  std::string option = kOptions[kind % std::size(kOptions)];
  switch ((kind >> 4) % 4) {
    case 0:
    case 1:
      arguments.push_back(option + "=" + draw_value(source));
      break;
    case 2:
      arguments.push_back(option);
      arguments.push_back(draw_value(source));
      break;
    default:
      arguments.push_back(option);  // alone: a flag, or a separate form left hanging
      break;
  }
}

std::vector<std::string> draw_arguments(ByteSource& source) {
  std::vector<std::string> arguments = {"--sa=t"};
  std::size_t count = source.byte() % 7;
  for (std::size_t i = 0; i < count; ++i) {
    add_option(source, arguments);
  }
  if (source.byte() % 8 == 0) {
    arguments.erase(arguments.begin());  // sometimes no tree at all
  }
  for (std::string& argument : arguments) {
    // An argument list holds C strings: a zero byte cannot reach the tool.
    argument.erase(std::remove(argument.begin(), argument.end(), '\0'), argument.end());
  }
  return arguments;
}

// A tree in the saved layout, drawn from the input: up to 24 branches with
// short texts, some of them repeated or out of order, and a few collapsed ids.
std::string draw_tree_file(ByteSource& source) {
  std::string file = "{\n  \"marca\": \"tilvor\",\n  \"nome\": \"t\",\n  \"galhos\": [\n";
  std::size_t count = source.byte() % 25;
  for (std::size_t i = 0; i < count; ++i) {
    file += "    { \"id\": \"" + tilv::json_escape(draw_id(source)) + "\", \"nome\": \"" +
            tilv::json_escape(source.text(6)) + "\" }" + (i + 1 < count ? ",\n" : "\n");
  }
  file += "  ],\n  \"recolhidos\": [\n";
  std::size_t collapsed = source.byte() % 5;
  for (std::size_t i = 0; i < collapsed; ++i) {
    file += "    \"" + draw_id(source) + "\"" + (i + 1 < collapsed ? ",\n" : "\n");
  }
  return file + "  ]\n}\n";
}

std::string read_all(const std::string& path) {
  std::string content;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return "<missing>";
  }
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    content.append(buffer, got);
  }
  std::fclose(file);
  return content;
}

void write_all(const std::string& path, std::string_view bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::abort();
  }
  std::fclose(file);
}

// Every file of the working directory by name, with its content.
std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> files;
  DIR* dir = opendir(".");
  if (dir == nullptr) {
    std::abort();
  }
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") {
      files[name] = read_all(name);
    }
  }
  closedir(dir);
  return files;
}

void clear_directory() {
  for (const auto& [name, content] : snapshot()) {
    unlink(name.c_str());
  }
}

// A scratch directory on tmpfs where available (a save syncs twice), with a
// part for the run and one for the checks so that they never meet.
const std::string& scratch_directory() {
  static const std::string dir = [] {
    std::string pattern =
        access("/dev/shm", W_OK) == 0 ? "/dev/shm/tilv-fuzz-XXXXXX" : "/tmp/tilv-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || mkdir((pattern + "/check").c_str(), 0700) != 0 ||
        mkdir((pattern + "/run").c_str(), 0700) != 0) {
      std::abort();
    }
    return pattern;
  }();
  return dir;
}

// Holds the run's part of the scratch directory as the working directory for
// one input. The fuzzer's own working directory comes back afterwards: it
// reads seed files by relative path between inputs.
struct InScratch {
  int previous = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  InScratch() {
    if (previous < 0 || chdir((scratch_directory() + "/run").c_str()) != 0) {
      std::abort();
    }
  }
  ~InScratch() {
    if (fchdir(previous) != 0) {
      std::abort();
    }
    close(previous);
  }
  InScratch(const InScratch&) = delete;
  InScratch& operator=(const InScratch&) = delete;
};

// What a successful save must leave: a file in the saved layout that loads
// back normalised, and that saving again reproduces. Returns what is wrong,
// or nullptr.
const char* saved_file_fault(const std::string& path, const std::string& content) {
  using namespace tilv;
  LoadedTree loaded = load_tree_file(path, nullptr, false);
  CollapsedList normalised = loaded.collapsed;
  normalize_collapsed(loaded.nodes, normalised, 0, pass_slicing(nullptr));
  if (normalised != loaded.collapsed) {
    return "the saved collapsed list is not normalised";
  }
  if (!nodes_sorted(loaded.nodes)) {
    return "the saved branches are not in id order";
  }
  std::string again = scratch_directory() + "/check/again.json";
  if (!save_file(again, display_name_of(path), loaded.nodes, loaded.collapsed) ||
      read_all(again) != content) {
    return "saving the saved tree again gives other bytes";
  }
  return nullptr;
}

bool one_message_line(const std::string& message) {
  bool one_line =
      !message.empty() && message.back() == '\n' && message.find('\n') == message.size() - 1;
  return one_line && (message == kUsage || message.rfind("tilvor: ", 0) == 0);
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::map<std::string, std::string> before;  // the directory before the run
  std::map<std::string, std::string> after;
};

// A successful run writes to standard error only to say that it kept the
// previous file, which must then hold the old bytes exactly.
const char* kept_file_fault(const std::string& path, const Outcome& run) {
  if (run.err.empty()) {
    return nullptr;
  }
  // The message shows the control bytes of a name escaped.
  std::string tail = "; o arquivo anterior foi guardado em ";
  tilv::append_shown(tail, path + "~");
  tail += '\n';
  bool one_note = one_message_line(run.err) && run.err.size() > tail.size() &&
                  run.err.compare(run.err.size() - tail.size(), tail.size(), tail) == 0;
  if (!one_note) {
    return "a successful run wrote to standard error, but not the note of a kept file";
  }
  auto before = run.before.find(path);
  auto kept = run.after.find(path + "~");
  if (before == run.before.end() || kept == run.after.end() || kept->second != before->second) {
    return "the note of a kept file, but not the previous file kept";
  }
  return nullptr;
}

// Returns the property that the run broke, or nullptr.
const char* run_fault(const tilv::Options& options, const std::string& path, Outcome& run) {
  if (run.status < 0 || run.status > 2) {
    return "status outside 0, 1, 2";
  }
  if (options.info != tilv::InfoRequest::None) {
    std::string_view text =
        options.info == tilv::InfoRequest::Help ? tilv::help_text() : tilv::version_text();
    bool alone = run.status == 0 && run.out == text && run.err.empty() && run.after == run.before;
    return alone ? nullptr : "help or version did more than print its text";
  }
  if (run.status != 0) {
    if (run.after != run.before) {
      return "a failed run changed the directory";
    }
    if (!run.out.empty()) {
      return "a failed run printed on standard output";
    }
    return one_message_line(run.err) ? nullptr : "a failed run did not write exactly one line";
  }
  if (run.out.empty()) {
    return "a successful run printed nothing";
  }
  if (options.tree_name.empty()) {
    return run.err.empty() && run.after == run.before ? nullptr
                                                      : "the legend alone changed the directory";
  }
  if (const char* fault = kept_file_fault(path, run)) {
    return fault;
  }
  std::size_t kept = run.err.empty() ? 0 : 1;
  if (run.after.size() != std::max<std::size_t>(run.before.size(), 1) + kept ||
      run.after.count(path) == 0) {
    return "a stray file beside the tree, or no file saved";
  }
  if (const char* fault = saved_file_fault(path, run.after[path])) {
    return fault;
  }
  // A run that only names the tree rewrites a saved file to the same bytes.
  std::ostringstream out;
  std::ostringstream err;
  if (tilv::run({"--sa=" + options.tree_name}, tilv::RunSettings{}, out, err) != 0 ||
      !err.str().empty() || read_all(path) != run.after[path]) {
    return "a plain run changed a file that a run had just saved";
  }
  return nullptr;
}

[[noreturn]] void report(const char* fault, const std::vector<std::string>& arguments,
                         const Outcome& run) {
  std::fprintf(stderr, "run fault: %s\nstatus %d, arguments:", fault, run.status);
  for (const std::string& argument : arguments) {
    std::fprintf(stderr, " '%s'", argument.c_str());
  }
  std::fprintf(stderr, "\nstderr: %s\n", run.err.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteSource source{std::string_view(reinterpret_cast<const char*>(data), size)};
  std::vector<std::string> arguments = draw_arguments(source);
  tilv::Options options = tilv::parse_options(arguments);
  if (options.tree_name.find('/') != std::string::npos) {
    return -1;  // would reach outside the scratch directory
  }
  std::string path = options.tree_name.empty() ? "t.json" : tilv::tree_file_path(options.tree_name);
  InScratch in_scratch;
  clear_directory();
  std::uint8_t file_kind = source.byte();
  if (file_kind % 4 == 0) {
    write_all(path, draw_tree_file(source));
  } else if (file_kind % 4 != 1) {
    write_all(path, source.rest());
  }  // else no file at all

  Outcome run;
  run.before = snapshot();
  std::ostringstream out;
  std::ostringstream err;
  run.status = tilv::run(arguments, tilv::RunSettings{}, out, err);
  run.out = out.str();
  run.err = err.str();
  run.after = snapshot();
  if (const char* fault = run_fault(options, path, run)) {
    report(fault, arguments, run);
  }
  return 0;
}
