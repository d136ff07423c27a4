#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "store/escape.h"
#include "store/scan.h"
#include "store/tree_file.h"

namespace tilv {

namespace {

// The file's bytes live in pages of their own rather than in a string, so
// that the part already turned into branches can be handed back to the
// system while the rest is read: the file and the finished tree then never
// both stand whole in memory.
struct FileBytes {
  char* data = nullptr;
  std::size_t size = 0;
  std::size_t mapped = 0;
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() {
    if (data != nullptr) {
      munmap(data, mapped);
    }
  }
};

// Faulting in fresh memory a small page at a time costs as much as reading
// the file; large pages cut that cost where the system offers them.
void prefer_huge_pages(void* area, std::size_t size) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  std::size_t skip = (kHuge - reinterpret_cast<std::uintptr_t>(area) % kHuge) % kHuge;
  if (size > skip && ((size - skip) & ~(kHuge - 1)) > 0) {
#if defined(TILV_HAVE_MADV_HUGEPAGE)
    madvise(static_cast<char*>(area) + skip, (size - skip) & ~(kHuge - 1), MADV_HUGEPAGE);
#endif
  }
}

enum class ReadOutcome {
  read,     // the file's bytes are in `bytes`
  nothing,  // missing, not openable, not a regular file, or empty: no tree
  failed,   // a regular file whose bytes could not all be read
};

// Reads the whole regular file at `path`. A pipe that would block, a
// directory or a device is nothing to read, like a missing file.
ReadOutcome read_whole_file(const std::string& path, FileBytes& bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return ReadOutcome::nothing;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
    close(fd);
    return ReadOutcome::nothing;
  }
  bytes.mapped = static_cast<std::size_t>(info.st_size);
  void* area =
      mmap(nullptr, bytes.mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  bool ok = area != MAP_FAILED;
  bytes.data = ok ? static_cast<char*>(area) : nullptr;
  if (ok) {
    prefer_huge_pages(bytes.data, bytes.mapped);
  } else {
    bytes.mapped = 0;
  }
  while (ok && bytes.size < bytes.mapped) {
    ssize_t got = read(fd, bytes.data + bytes.size, bytes.mapped - bytes.size);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      ok = got == 0;  // a file that shrank since fstat: keep what is there
      break;
    }
    bytes.size += static_cast<std::size_t>(got);
  }
  close(fd);
  return ok ? ReadOutcome::read : ReadOutcome::failed;
}

std::string unescaped(std::string_view text, Span span, bool plain = false) {
  std::string_view raw = text.substr(span.begin, span.end - span.begin);
  if (plain || std::memchr(raw.data(), '\\', raw.size()) == nullptr) {
    return std::string(raw);
  }
  std::string out;
  out.reserve(raw.size());
  append_unescaped(out, raw);
  return out;
}

CollapsedList read_collapsed(std::string_view text) {
  CollapsedList collapsed;
  Span inside;
  if (!find_collapsed_array(text, inside)) {
    return collapsed;
  }
  std::string_view array = text.substr(inside.begin, inside.end - inside.begin);
  ScanScratch scratch;
  Span body;
  for (std::size_t at = 0; find_quoted(array, at, scratch, body, at);) {
    collapsed.push_back(unescaped(array, body));
  }
  return collapsed;
}

// Every branch has a "{" of its own, so counting them bounds the list from
// above without a second scan; the shortest branch object is 19 bytes, which
// bounds it for a file of nothing but braces.
std::size_t branch_estimate(std::string_view text) {
  constexpr std::uint64_t kLow = 0x7f7f7f7f7f7f7f7full;
  constexpr std::uint64_t kBraces = 0x0101010101010101ull * '{';
  std::size_t braces = 0;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    word ^= kBraces;  // a brace is now a zero byte; this test flags exactly those
    std::uint64_t ones = (~(((word & kLow) + kLow) | word | kLow)) >> 7;
    braces += static_cast<std::size_t>((ones * 0x0101010101010101ull) >> 56);
  }
  for (; at < text.size(); ++at) {
    braces += text[at] == '{';
  }
  return std::min(braces, text.size() / 19 + 1);
}

constexpr std::size_t kReleaseStep = std::size_t{8} << 20;
// Whole large pages, so that releasing never splits one.
constexpr std::size_t kReleaseAlign = std::size_t{2} << 20;

// Hands the pages before `upto` back to the system; the scanner never looks
// behind the place where its next search starts.
void release_before(FileBytes& bytes, std::size_t upto, std::size_t& released) {
  std::size_t boundary = upto / kReleaseAlign * kReleaseAlign;
  if (boundary >= released + kReleaseStep) {
#if defined(TILV_HAVE_MADV_DONTNEED)
    madvise(bytes.data + released, boundary - released, MADV_DONTNEED);
#else
    (void)bytes;  // kept until the whole file is unmapped
#endif
    released = boundary;
  }
}

NodeList read_branches(FileBytes& bytes) {
  std::string_view text(bytes.data, bytes.size);
  NodeList nodes;
  nodes.reserve(branch_estimate(text));
  prefer_huge_pages(nodes.data(), nodes.capacity() * sizeof(Node));
  ScanScratch scratch;
  BranchMatch match;
  std::size_t released = 0;
  for (std::size_t at = 0; find_branch(text, at, scratch, match); at = match.end) {
    nodes.push_back(Node{unescaped(text, match.id, match.id_plain),
                         unescaped(text, match.text, match.text_plain)});
    release_before(bytes, match.end, released);
  }
  return nodes;
}

}  // namespace

LoadedTree load_tree_file(const std::string& path) {
  LoadedTree tree;
  FileBytes bytes;
  ReadOutcome outcome = read_whole_file(path, bytes);
  if (outcome != ReadOutcome::read) {
    tree.read_failed = outcome == ReadOutcome::failed;
    return tree;
  }
  // The collapsed array may stand anywhere, so it is found before the
  // branches let go of the pages behind them.
  tree.collapsed = read_collapsed(std::string_view(bytes.data, bytes.size));
  tree.nodes = read_branches(bytes);
  return tree;
}

}  // namespace tilv
