// ARCHITECTURE.md quotes the thresholds of the fast paths; these tests hold
// each one to the constant or the default slicing the code uses, so that
// the map cannot drift from the code unseen. They hold its lists of files
// to the source tree the same way: the files without a test of their own
// name, those that branch on the system's calls, those that scan blocks of
// bytes, and every file the map names at all.

#if defined(TILV_HAVE_SCHED_GETAFFINITY)
#include <sched.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/fork_join.h"
#include "base/ordered_slices.h"
#include "base/system.h"
#include "cli/run.h"
#include "display/plain_tree.h"
#include "display/render.h"
#include "ids/text.h"
#include "store/document.h"
#include "store/file_bytes.h"
#include "store/lock.h"
#include "store/reader.h"
#include "store/saved_layout_reader.h"
#include "tests/support.h"
#include "tree/passes.h"

namespace tilv::testing {
namespace {

constexpr std::string_view kTableHeading = "## Thresholds";

std::string architecture_map() {
  return read_file(std::string(TILV_SOURCE_DIR) + "/ARCHITECTURE.md");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string trimmed(std::string_view cell) {
  while (!cell.empty() && cell.front() == ' ') {
    cell.remove_prefix(1);
  }
  while (!cell.empty() && cell.back() == ' ') {
    cell.remove_suffix(1);
  }
  return std::string(cell);
}

std::vector<std::string> cells_of(const std::string& row) {
  std::vector<std::string> cells;
  std::size_t start = 1;  // past the opening "|"
  for (std::size_t bar = row.find('|', start); bar != std::string::npos;
       bar = row.find('|', start)) {
    cells.push_back(trimmed(std::string_view(row).substr(start, bar - start)));
    start = bar + 1;
  }
  return cells;
}

// A row of the map's table: the threshold's name and its two figures, as
// numbers (0 for "-").
struct MapRow {
  std::string name;
  std::size_t value = 0;
  std::size_t fewest_processors = 0;
  bool readable = false;
};

// "1 MiB", "8 KiB", "4096", "10 s", "12 B" or "-"; false for anything else.
bool figure_of(const std::string& cell, std::size_t& figure) {
  figure = 0;
  if (cell == "-") {
    return true;
  }
  std::size_t at = 0;
  for (; at < cell.size() && std::isdigit(static_cast<unsigned char>(cell[at])) != 0; ++at) {
    figure = figure * 10 + static_cast<std::size_t>(cell[at] - '0');
  }
  std::string unit = trimmed(std::string_view(cell).substr(at));
  if (at == 0 || !(unit.empty() || unit == "B" || unit == "s" || unit == "KiB" || unit == "MiB")) {
    return false;
  }
  figure <<= unit == "MiB" ? 20 : unit == "KiB" ? 10 : 0;
  return true;
}

// The rows of the table under kTableHeading, and the lines of the map that
// are not part of it.
void read_map(std::vector<MapRow>& rows, std::vector<std::string>& prose) {
  bool in_section = false;
  for (const std::string& line : lines_of(architecture_map())) {
    if (line.rfind("## ", 0) == 0) {
      in_section = line == kTableHeading;
    }
    if (!in_section || line.rfind("| `", 0) != 0) {
      prose.push_back(line);
      continue;
    }
    std::vector<std::string> cells = cells_of(line);
    MapRow row;
    row.readable = cells.size() == 4 && cells[0].size() > 2 && figure_of(cells[1], row.value) &&
                   figure_of(cells[2], row.fewest_processors);
    row.name = cells.empty() ? line : cells[0];
    rows.push_back(row);
  }
}

struct CodeThreshold {
  std::string name;  // as the map names it, in backticks
  std::size_t value;
  std::size_t fewest_processors;        // 0: not a slicing
  Slicing (*slicing)(ProcessorCount*);  // the slicing by processors, when it is one
};

std::vector<CodeThreshold> code_thresholds() {
  return {
      {"`file_read_slicing`", file_read_slicing(nullptr).per_slice, 1, file_read_slicing},
      {"`large_pages`", kLargePagesFrom, 0, nullptr},
      {"`saved_layout_slicing`", saved_layout_slicing(nullptr).per_slice, 1, saved_layout_slicing},
      {"`pass_slicing`", pass_slicing(nullptr).per_slice, 1, pass_slicing},
      {"`shape_check_slicing`", shape_check_slicing(nullptr).per_slice, 1, shape_check_slicing},
      {"`document_slicing`", document_slicing(nullptr).per_slice, kSliceProcessors,
       document_slicing},
      {"`printout_slicing`", printout_slicing(nullptr).per_slice, kSliceProcessors,
       printout_slicing},
      {"`document_piece`", kDocumentPiece, 0, nullptr},
      {"`printout_piece`", kPrintoutPiece, 0, nullptr},
      {"`render_ahead`", kRenderAhead, 0, nullptr},
      {"`ring_part`", kRingPart, 0, nullptr},
      {"`ring_bytes`", kRingBytes, 0, nullptr},
      {"`lock_wait`", static_cast<std::size_t>(kLockWaitSeconds), 0, nullptr},
      {"`text_size`", sizeof(Text), 0, nullptr},
      {"`inline_text`", Text::kInline, 0, nullptr},
      {"`large_block`", kLargeBlock, 0, nullptr},
      {"`most_processors_moved`", kMostProcessorsMoved, 0, nullptr},
  };
}

TEST(ArchitectureMap, EveryThresholdQuotedIsTheCodes) {
  std::vector<MapRow> rows;
  std::vector<std::string> prose;
  read_map(rows, prose);
  std::vector<CodeThreshold> code = code_thresholds();
  for (const MapRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(row.readable) << "a row of name, value, fewest processors and meaning";
    auto known = std::find_if(code.begin(), code.end(),
                              [&row](const CodeThreshold& c) { return c.name == row.name; });
    ASSERT_NE(known, code.end()) << "a threshold this test does not know";
    EXPECT_EQ(row.value, known->value);
    EXPECT_EQ(row.fewest_processors, known->fewest_processors);
  }
  for (const CodeThreshold& threshold : code) {
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                            [&threshold](const MapRow& r) { return r.name == threshold.name; }))
        << threshold.name << " is missing from the table";
  }
}

// A digit outside the table would be a number nobody checks. Code in
// backticks, the markers of numbered steps and exit statuses (each one of
// the run's) are not quoted thresholds.
std::string unchecked_digits(std::string line) {
  std::size_t marker = 0;
  while (marker < line.size() &&
         (line[marker] == ' ' || std::isdigit(static_cast<unsigned char>(line[marker])) != 0)) {
    ++marker;
  }
  if (marker < line.size() && line[marker] == '.' && marker > 0) {
    line.erase(0, marker + 1);
  }
  std::string kept;
  bool in_code = false;
  for (char c : line) {
    in_code = c == '`' ? !in_code : in_code;
    kept += in_code ? ' ' : c;
  }
  for (std::string_view word : {"status ", "returns "}) {
    for (std::size_t at = kept.find(word); at != std::string::npos; at = kept.find(word, at + 1)) {
      std::size_t digit = at + word.size();
      if (digit < kept.size() &&
          (kept[digit] - '0' == kStatusFailed || kept[digit] - '0' == kStatusUsage)) {
        kept[digit] = ' ';
      }
    }
  }
  std::string digits;
  for (char c : kept) {
    if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
      digits += c;
    }
  }
  return digits;
}

TEST(ArchitectureMap, NoNumberOutsideTheTable) {
  std::vector<MapRow> rows;
  std::vector<std::string> prose;
  read_map(rows, prose);
  ASSERT_FALSE(rows.empty());
  for (const std::string& line : prose) {
    EXPECT_EQ(unchecked_digits(line), "") << line;
  }
}

#if defined(TILV_HAVE_SCHED_GETAFFINITY)
// The calling thread pinned to its first `count` allowed processors for as
// long as this lives, so that the processor count sees that many.
struct PinnedThread {
  cpu_set_t original;
  bool pinned = false;
  explicit PinnedThread(std::size_t count) {
    CPU_ZERO(&original);
    if (sched_getaffinity(0, sizeof original, &original) != 0) {
      return;
    }
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    std::size_t taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &original)) {
        CPU_SET(cpu, &fewer);
        ++taken;
      }
    }
    pinned = taken == count && sched_setaffinity(0, sizeof fewer, &fewer) == 0;
  }
  PinnedThread(const PinnedThread&) = delete;
  PinnedThread& operator=(const PinnedThread&) = delete;
  ~PinnedThread() { sched_setaffinity(0, sizeof original, &original); }
};
#endif

// On every count of processors up to one past the largest minimum, each
// slicing by processors uses them all from its minimum on and the calling
// thread alone below it.
TEST(ArchitectureMap, SlicingsStartAtTheirFewestProcessors) {
  for (std::size_t count = 1; count <= kSliceProcessors + 1; ++count) {
    SCOPED_TRACE(count);
    for (const CodeThreshold& threshold : code_thresholds()) {
      if (threshold.slicing != nullptr) {
        SCOPED_TRACE(threshold.name);
        ProcessorCount counted{count};
        Slicing slicing = threshold.slicing(&counted);
        EXPECT_EQ(slice_count(slicing, slicing.per_slice * (count + 1)),
                  count < threshold.fewest_processors ? std::size_t{1} : count);
      }
    }
  }
}

// The count a run hands its slicings follows the affinity mask (a run
// under taskset), on every count the machine offers up to one past the
// largest minimum.
TEST(ArchitectureMap, TheProcessorCountFollowsTheAffinityMask) {
#if defined(TILV_HAVE_SCHED_GETAFFINITY)
  const std::size_t usable = processors_in_affinity();
  for (std::size_t count = 1; count <= std::min<std::size_t>(usable, kSliceProcessors + 1);
       ++count) {
    SCOPED_TRACE(count);
    PinnedThread pin(count);
    ASSERT_TRUE(pin.pinned);
    EXPECT_EQ(processors_in_affinity(), count);
    ProcessorCount run;
    EXPECT_EQ(processors_of(run), count);
  }
#else
  GTEST_SKIP() << "the processor count cannot be narrowed without an affinity mask";
#endif
}

// The read's thresholds as the reader applies them: a file just short of
// `large_pages` takes the allocator's memory, one of that size or more memory
// of its own; one just short of two slices is read on the calling thread, one
// of two slices or more side by side. Either way the bytes are the file's
// whole, and the run's own.
TEST(ArchitectureMap, FilesAroundTheReadsThresholdsReadWhole) {
  const std::size_t two_slices = 2 * file_read_slicing(nullptr).per_slice;
  for (std::size_t size : {kLargePagesFrom - 1, kLargePagesFrom, kLargePagesFrom + 1,
                           two_slices - 1, two_slices, two_slices + 1}) {
    SCOPED_TRACE(size);
    TempDir dir;
    std::string content(size, ' ');
    for (std::size_t at = 0; at < size; at += 4093) {
      content[at] = static_cast<char>('a' + at % 26);
    }
    write_file(dir.file("t.json"), content);
    LoadedTree loaded = load_tree_file(dir.file("t.json"), nullptr, false);
    ASSERT_FALSE(loaded.read_failed);
    ASSERT_FALSE(loaded.changed_while_read);
    EXPECT_TRUE(loaded.bytes.view() == content);
    write_file(dir.file("t.json"), "");
    EXPECT_TRUE(loaded.bytes.view() == content);
  }
}

// The folders of the product, as the map's table of modules lists them.
constexpr std::string_view kModules[] = {"base", "ids", "tree", "store", "display", "cli"};

std::filesystem::path source_dir() { return std::filesystem::path(TILV_SOURCE_DIR); }

bool is_test_name(std::string_view stem) {
  return stem.size() > 5 && stem.substr(stem.size() - 5) == "_test";
}

// Every source file and header of the product, as "module/name".
std::vector<std::string> product_files() {
  std::vector<std::string> files;
  for (std::string_view module : kModules) {
    for (const auto& entry : std::filesystem::directory_iterator(source_dir() / module)) {
      const std::filesystem::path& path = entry.path();
      if (entry.is_regular_file() && (path.extension() == ".cpp" || path.extension() == ".h") &&
          !is_test_name(path.stem().string())) {
        files.push_back(std::string(module) + "/" + path.filename().string());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The product files whose text holds any of `marks`.
std::set<std::string> product_files_holding(std::initializer_list<std::string_view> marks) {
  std::set<std::string> found;
  for (const std::string& file : product_files()) {
    std::string text = read_file((source_dir() / file).string());
    if (std::any_of(marks.begin(), marks.end(), [&text](std::string_view mark) {
          return text.find(mark) != std::string::npos;
        })) {
      found.insert(file);
    }
  }
  return found;
}

// The paragraph of the map whose first line starts with `opening`: up to a
// blank line, a heading or the next item of a list at the margin.
std::string paragraph_starting(std::string_view opening) {
  std::string paragraph;
  for (const std::string& line : lines_of(architecture_map())) {
    if (paragraph.empty()) {
      if (line.rfind(opening, 0) == 0) {
        paragraph = line + "\n";
      }
      continue;
    }
    if (line.empty() || line.rfind("#", 0) == 0 || line.rfind("- ", 0) == 0) {
      break;
    }
    paragraph += line + "\n";
  }
  return paragraph;
}

// What stands in backticks in `text`, in order.
std::vector<std::string> quoted(const std::string& text) {
  std::vector<std::string> names;
  for (std::size_t open = text.find('`'); open != std::string::npos;) {
    std::size_t close = text.find('`', open + 1);
    if (close == std::string::npos) {
      break;
    }
    names.push_back(text.substr(open + 1, close - open - 1));
    open = text.find('`', close + 1);
  }
  return names;
}

// The product files that `text` names.
std::set<std::string> product_files_named(const std::string& text) {
  const std::vector<std::string> files = product_files();
  std::set<std::string> named;
  for (const std::string& name : quoted(text)) {
    if (std::binary_search(files.begin(), files.end(), name)) {
      named.insert(name);
    }
  }
  return named;
}

std::string listed(const std::set<std::string>& files) {
  std::string list;
  for (const std::string& file : files) {
    list += file + "\n";
  }
  return list;
}

// A product file has a test of its own when a `<stem>_test.cpp` stands
// beside it or among the whole-run tests.
bool has_own_test(const std::string& file) {
  std::filesystem::path path(file);
  std::string test = path.stem().string() + "_test.cpp";
  return std::filesystem::exists(source_dir() / path.parent_path() / test) ||
         std::filesystem::exists(source_dir() / "tests" / test);
}

TEST(ArchitectureMap, EveryProductFileWithoutATestOfItsOwnIsListed) {
  std::string paragraph = paragraph_starting("- Product files without a test of their own name");
  ASSERT_FALSE(paragraph.empty());
  // The file an item is about is the first it names; the rest say where
  // it is tested.
  std::set<std::string> in_map;
  for (const std::string& line : lines_of(paragraph)) {
    if (line.rfind("  - `", 0) == 0) {
      std::vector<std::string> names = quoted(line);
      in_map.insert(names.front());
    }
  }
  std::set<std::string> untested;
  for (const std::string& file : product_files()) {
    if (!has_own_test(file)) {
      untested.insert(file);
    }
  }
  ASSERT_FALSE(untested.empty());
  EXPECT_EQ(listed(in_map), listed(untested));
}

TEST(ArchitectureMap, TheSystemBranchesStandWhereTheMapSays) {
  std::set<std::string> branching = product_files_holding({"defined(TILV_HAVE_"});
  ASSERT_TRUE(branching.count("base/system.cpp") == 1);
  EXPECT_EQ(listed(product_files_named(paragraph_starting("The `TILV_HAVE_` branches"))),
            listed(branching));
}

// A block scan is written with the vector intrinsics, or a word at a time
// with the mask that keeps the low seven bits of every byte.
TEST(ArchitectureMap, TheBlockScansStandWhereTheMapSays) {
  std::set<std::string> scanning = product_files_holding({"_mm_", "0x7f7f7f7f7f7f7f7f"});
  ASSERT_TRUE(scanning.count("base/byte_scan.h") == 1);
  EXPECT_EQ(listed(product_files_named(paragraph_starting("Blocks of bytes are scanned"))),
            listed(scanning));
}

// Whether `name`, quoted in the map, names a file or folder of the source
// tree, or a test by its name alone; true for what is no such name.
bool names_what_is_there(const std::string& name) {
  const std::filesystem::path root = source_dir();
  bool path_like = name.find('/') != std::string::npos && name.front() != '/' &&
                   std::all_of(name.begin(), name.end(), [](char c) {
                     return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' ||
                            c == '.' || c == '/' || c == '*' || c == '-';
                   });
  if (path_like) {
    std::size_t glob = name.find(".*");
    if (glob != std::string::npos) {  // "tests/support.*": the files of that stem
      std::filesystem::path stem(name.substr(0, glob));
      return std::filesystem::exists(root / (stem.string() + ".h")) ||
             std::filesystem::exists(root / (stem.string() + ".cpp"));
    }
    return std::filesystem::exists(root / name) || std::filesystem::exists(root / (name + ".cpp"));
  }
  bool bare = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::islower(static_cast<unsigned char>(c)) != 0 ||
           std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.';
  });
  std::filesystem::path file(name);
  bool source = file.extension() == ".h" || file.extension() == ".cpp";
  if (!bare || !(source || is_test_name(name))) {
    return true;
  }
  std::string wanted = source ? name : name + ".cpp";
  bool found = std::filesystem::exists(root / "tests" / wanted);
  for (std::string_view module : kModules) {
    found = found || std::filesystem::exists(root / module / wanted);
  }
  return found;
}

TEST(ArchitectureMap, EveryFileTheMapNamesIsThere) {
  std::vector<std::string> names = quoted(architecture_map());
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    EXPECT_TRUE(names_what_is_there(name)) << name;
  }
  // The check itself tells a file that is gone from one that is there.
  EXPECT_TRUE(names_what_is_there("base/fork_join.h"));
  EXPECT_TRUE(names_what_is_there("tests/support.*"));
  EXPECT_TRUE(names_what_is_there("tests/binary_test"));
  EXPECT_TRUE(names_what_is_there("fork_join_test"));
  EXPECT_FALSE(names_what_is_there("base/gone.h"));
  EXPECT_FALSE(names_what_is_there("tests/gone.*"));
  EXPECT_FALSE(names_what_is_there("gone_test"));
  EXPECT_FALSE(names_what_is_there("gone.h"));
}

}  // namespace
}  // namespace tilv::testing
