#include "store/reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "base/system.h"
#include "store/escape.h"
#include "store/general_scanner.h"
#include "store/layout.h"
#include "store/read_seam.h"
#include "store/saved_layout_reader.h"

namespace tilv {

namespace {

// The read's slice, in bytes: see file_read_slicing. Side by side on 15
// cores, 8 MiB (seven threads for the tree of a million branches) gave the
// view 1.02 times the mapped read's time, 4 MiB 1.10 and 16 MiB 1.12.
constexpr std::size_t kReadSliceBytes = std::size_t{8} << 20;

enum class ReadOutcome {
  read,     // the file's bytes are in `bytes`
  nothing,  // missing, not a regular file, or empty: no tree
  changed,  // another program changed the file while it was read
  failed,   // there, but it may not be opened or its bytes not all read
};

// Only a name that is not there starts an empty tree. A file that is there
// but refuses the open must not: the save would put an empty tree in its
// place. Where a directory on the way may not be searched, whether the file
// is there cannot be known, and the save cannot reach it either, so it is
// left to the save to report.
ReadOutcome outcome_of_failed_open(const std::string& path, int open_error) {
  if (open_error == ENOENT || open_error == ENOTDIR || open_error == ENAMETOOLONG) {
    return ReadOutcome::nothing;
  }
  struct stat info;
  bool unreachable = (open_error == EACCES || open_error == EPERM) &&
                     stat(path.c_str(), &info) != 0 && errno == EACCES;
  return unreachable ? ReadOutcome::nothing : ReadOutcome::failed;
}

// Memory of the run's own for `size` bytes of file, handed to `bytes`
// before anything is read into it; null when there is none. Large pages
// take 512 times fewer faults: with them a view of the 63 MB tree of a
// million branches took 1.02 times the mapped read's time on 15 cores and
// 1.13 pinned to two, without them 1.25 and 1.26 (side by side, medians of
// 100 and 60 runs). The allocator's memory would not do: it touches the
// first page before the request can be made.
char* allocate_for(std::size_t size, FileBytes& bytes) {
  if (size < kLargePagesFrom) {
    char* buffer = new (std::nothrow) char[size];
    bytes.adopt(buffer, buffer != nullptr ? size : 0, false);
    return buffer;
  }
  void* area = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) {
    return nullptr;
  }
  prefer_huge_pages(area, size);
  bytes.adopt(static_cast<char*>(area), size, true);
  return static_cast<char*>(area);
}

// Reads the file's `size` bytes, as fstat gave it, into memory of the run's
// own, in slices side by side where it is large. A file that ends short of
// `size` has changed since fstat.
ReadOutcome read_into_buffer(int fd, std::size_t size, const Slicing& slicing, FileBytes& bytes) {
  char* buffer = allocate_for(size, bytes);
  if (buffer == nullptr) {
    return ReadOutcome::failed;
  }
  std::size_t slices = slice_count(slicing, size);
  // Each slice's outcome, by rank: a failed read outweighs a short one.
  std::vector<ReadOutcome> outcomes(slices, ReadOutcome::read);
  for_each_slice(slices, [&](std::size_t slice) {
    SliceRange range = slice_range(size, slices, slice);
    std::size_t got = 0;
    if (!read_at(fd, buffer + range.begin, range.begin, range.end - range.begin, got)) {
      outcomes[slice] = ReadOutcome::failed;
    } else if (got < range.end - range.begin) {
      outcomes[slice] = ReadOutcome::changed;
    }
  });
  return *std::max_element(outcomes.begin(), outcomes.end());
}

// Reads the whole regular file at `path`. A pipe that would block, a
// directory or a device is nothing to read, like a missing file.
ReadOutcome read_whole_file(const std::string& path, const Slicing& slicing, const ReadProbe* probe,
                            FileBytes& bytes) {
  Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.is_open()) {
    return outcome_of_failed_open(path, errno);
  }
  int fd = file.get();
  FileStamp stamp = stamp_of(fd);
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !stamp.present) {
    return ReadOutcome::nothing;
  }
  // The file stays open with its bytes, so that a save can tell whether it
  // changed since (an empty file too: it is a file the save would replace).
  bytes.remember_file(file.release(), stamp);
  auto size = static_cast<std::size_t>(stamp.size);
  if (size == 0) {
    return ReadOutcome::nothing;
  }
  ReadOutcome outcome = read_into_buffer(fd, size, slicing, bytes);
  if (probe != nullptr && probe->at) {
    probe->at(ReadStep::bytes_read);
  }
  // Bytes read while another program wrote into the file may mix its old
  // and new contents: they are no state the file was ever in.
  if (outcome == ReadOutcome::read && !bytes.file_unchanged()) {
    outcome = ReadOutcome::changed;
  }
  return outcome;
}

bool read_in_saved_layout(std::string_view text, const Slicing& slicing, bool lines_only,
                          LoadedTree& tree) {
  SavedLayoutRead read;
  if (!read_saved_layout(text, slicing, read, lines_only ? &tree.lines : nullptr)) {
    return false;
  }
  tree.nodes = std::move(read.nodes);
  tree.collapsed = std::move(read.collapsed);
  tree.bytes.texts().take(read.decoded);
  tree.saved_layout = read.marca == layout::kMarca;
  if (tree.saved_layout) {
    tree.in_id_order = read.in_id_order;
    tree.plain_shape = read.plain_shape;
    tree.branch_lines_begin = read.lines_begin;
    tree.branch_lines_end = read.lines_end;
    tree.name_in_file = std::move(read.name);
    tree.collapsed_as_read = tree.collapsed;
  }
  return true;
}

}  // namespace

Slicing file_read_slicing(ProcessorCount* processors) {
  return slicing_by_processors(kReadSliceBytes, processors);
}

LoadedTree load_tree_file(const std::string& path, ProcessorCount* processors, bool lines_only,
                          const ReadProbe* probe) {
  LoadedTree tree;
  Slicing slicing = probe != nullptr ? probe->slicing : file_read_slicing(processors);
  ReadOutcome outcome = read_whole_file(path, slicing, probe, tree.bytes);
  if (outcome != ReadOutcome::read) {
    tree.read_failed = outcome == ReadOutcome::failed;
    tree.changed_while_read = outcome == ReadOutcome::changed;
    if (outcome == ReadOutcome::changed) {
      tree.bytes.adopt(nullptr, 0, false);
    }
    return tree;
  }
  std::string_view text = tree.bytes.view();
  if (read_in_saved_layout(text, saved_layout_slicing(processors), lines_only, tree)) {
    tree.notes.galhos_key = tree.notes.recolhidos_key = true;
    return tree;
  }
  scan_tree_text(text, tree.bytes.texts(), tree.nodes, tree.collapsed, tree.notes);
  return tree;
}

}  // namespace tilv
