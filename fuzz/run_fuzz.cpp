// Whole runs in-process: the input is split into an argument list, drawn so
// that most arguments are real options with plausible values, and the bytes
// of the tree file. Whatever happens, the status is 0, 1 or 2; a failed run
// leaves the file byte for byte and prints one line on standard error and
// nothing on standard output; a successful run leaves a file that reads back
// normalised and that a second save reproduces byte for byte.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run.h"
#include "fuzz/byte_source.h"
#include "store/tree_file.h"
#include "tree/tree_document.h"

namespace {

const char* const kOptions[] = {"--sa",       "--ag",       "--em",     "--de",      "--para",
                                "--dg",       "--podar",    "--eg",     "--replace", "--recolher",
                                "--expandir", "--procurar", "--legenda"};

const char* const kValues[] = {
    "1",   "2",      "1.1",     "1.2", "12",   "10.",        "3",          "0",
    "2.1", "x",      "",        " 3 ", "1..2", "2147483647", "2147483648", "1.2147483647",
    "a",   "[a][b]", "[][x]",   "[a",  "casa", "--",         "t",          "1.2.",
    "01",  "9.1",    "\x1b[2J", "a\nb"};

std::string draw_value(tilv::fuzz::ByteSource& source) {
  std::uint8_t choice = source.byte();
  if (choice < 200) {
    return kValues[choice % std::size(kValues)];
  }
  return source.text(12);
}

std::vector<std::string> draw_arguments(tilv::fuzz::ByteSource& source) {
  std::vector<std::string> arguments = {"--sa=t"};
  std::size_t count = source.byte() % 7;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t kind = source.byte();
    if (kind >= 240) {
      arguments.push_back(source.text(8));  // anything at all
      continue;
    }
    std::string option = kOptions[kind % std::size(kOptions)];
    if (option == "--legenda") {
      arguments.push_back(option);
    } else if (kind & 0x80) {
      arguments.push_back(option);
      arguments.push_back(draw_value(source));
    } else {
      arguments.push_back(option + "=" + draw_value(source));
    }
  }
  if (source.byte() % 8 == 0) {
    arguments.erase(arguments.begin());  // sometimes no tree at all
  }
  return arguments;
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

void enter_scratch_directory() {
  static bool entered = false;
  if (entered) {
    return;
  }
  std::string pattern =
      access("/dev/shm", W_OK) == 0 ? "/dev/shm/tilv-fuzz-XXXXXX" : "/tmp/tilv-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
    std::abort();
  }
  entered = true;
}

void check_saved_file(const std::string& content) {
  using namespace tilv;
  LoadedTree loaded = load_tree_file("t.json");
  CollapsedList normalised = loaded.collapsed;
  normalize_collapsed(loaded.nodes, normalised);
  if (normalised != loaded.collapsed) {
    std::abort();
  }
  if (!save_file("again.json", "t", loaded.nodes, loaded.collapsed) ||
      read_all("again.json") != content) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  enter_scratch_directory();
  tilv::fuzz::ByteSource source{std::string_view(reinterpret_cast<const char*>(data), size)};
  std::vector<std::string> arguments = draw_arguments(source);
  std::string_view file_bytes = source.rest();
  unlink("t.json");
  bool with_file = !file_bytes.empty();
  if (with_file) {
    FILE* file = std::fopen("t.json", "wb");
    std::fwrite(file_bytes.data(), 1, file_bytes.size(), file);
    std::fclose(file);
  }
  std::string before = read_all("t.json");

  std::ostringstream out;
  std::ostringstream err;
  int status = tilv::run(arguments, out, err);
  std::string message = err.str();
  std::string after = read_all("t.json");

  if (status < 0 || status > 2) {
    std::abort();
  }
  if (status != 0) {
    bool one_line =
        !message.empty() && message.back() == '\n' && message.find('\n') == message.size() - 1;
    if (after != before || !out.str().empty() || !one_line) {
      std::abort();
    }
    return 0;
  }
  if (!message.empty()) {
    std::abort();
  }
  if (after != "<missing>") {
    check_saved_file(after);
  }
  return 0;
}
