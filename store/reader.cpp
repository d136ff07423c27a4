#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Reads the whole regular file at `path`. Anything else (missing, unreadable,
// a directory, a pipe that would block) leaves `bytes` empty.
bool read_whole_file(const std::string& path, FileBytes& bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
  if (ok) {
    bytes.mapped = static_cast<std::size_t>(info.st_size);
    void* area =
        mmap(nullptr, bytes.mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ok = area != MAP_FAILED;
    bytes.data = ok ? static_cast<char*>(area) : nullptr;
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
  return ok;
}

std::string unescaped(std::string_view text, Span span) {
  std::string_view raw = text.substr(span.begin, span.end - span.begin);
  if (std::memchr(raw.data(), '\\', raw.size()) == nullptr) {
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
  std::size_t braces = 0;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while ((at = static_cast<const char*>(
              std::memchr(at, '{', static_cast<std::size_t>(end - at)))) != nullptr) {
    ++braces;
    ++at;
  }
  return std::min(braces, text.size() / 19 + 1);
}

constexpr std::size_t kReleaseStep = std::size_t{8} << 20;

// Hands the pages before `upto` back to the system; the scanner never looks
// behind the place where its next search starts.
void release_before(FileBytes& bytes, std::size_t upto, std::size_t& released) {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t boundary = upto / page * page;
  if (boundary >= released + kReleaseStep) {
    madvise(bytes.data + released, boundary - released, MADV_DONTNEED);
    released = boundary;
  }
}

NodeList read_branches(FileBytes& bytes) {
  std::string_view text(bytes.data, bytes.size);
  NodeList nodes;
  nodes.reserve(branch_estimate(text));
  ScanScratch scratch;
  BranchMatch match;
  std::size_t released = 0;
  for (std::size_t at = 0; find_branch(text, at, scratch, match); at = match.end) {
    nodes.push_back(Node{unescaped(text, match.id), unescaped(text, match.text)});
    release_before(bytes, match.end, released);
  }
  return nodes;
}

}  // namespace

LoadedTree load_tree_file(const std::string& path) {
  LoadedTree tree;
  FileBytes bytes;
  if (!read_whole_file(path, bytes)) {
    return tree;
  }
  // The collapsed array may stand anywhere, so it is found before the
  // branches let go of the pages behind them.
  tree.collapsed = read_collapsed(std::string_view(bytes.data, bytes.size));
  tree.nodes = read_branches(bytes);
  return tree;
}

}  // namespace tilv
