#include "store/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace tilv {

namespace {

constexpr std::string_view kExtension = ".json";

// Longer names are cut in the new file's name, which must stay within the
// 255 bytes a file name may have. The cut keeps a head of the name and adds
// a hash of the whole of it, so that the lock can still tell the leftovers
// of a long name from those of another that starts alike; the head is short
// enough that the cut stem comes out one byte longer than any uncut one, so
// no name that is not cut can give the same form.
constexpr std::size_t kMaxTempStem = 200;
constexpr std::size_t kCutHead = 184;
constexpr std::string_view kCutMark = "~";
constexpr std::size_t kHashDigits = 16;
static_assert(kCutHead + kCutMark.size() + kHashDigits == kMaxTempStem + 1);

// A leading dot names a hidden file rather than starting an extension, and
// "." and ".." are directory names with none.
std::string_view extension_of(std::string_view name) {
  if (name == "." || name == "..") {
    return {};
  }
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return {};
  }
  return name.substr(dot);
}

// Takes a run of one or more decimal digits from the front of `text`.
bool take_digits(std::string_view& text) {
  std::size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
  text.remove_prefix(digits);
  return digits > 0;
}

bool take_literal(std::string_view& text, std::string_view literal) {
  if (text.substr(0, literal.size()) != literal) {
    return false;
  }
  text.remove_prefix(literal.size());
  return true;
}

// FNV-1a: names are short and chosen by their owner, so a plain, stable
// 64-bit hash keeps two long names that start alike apart.
std::uint64_t name_hash(std::string_view name) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (char byte : name) {
    hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ULL;
  }
  return hash;
}

// The part of the new file's name that stands for `target_name`.
std::string temp_stem(std::string_view target_name) {
  if (target_name.size() <= kMaxTempStem) {
    return std::string(target_name);
  }
  std::string stem(target_name.substr(0, kCutHead));
  stem.append(kCutMark);
  std::uint64_t hash = name_hash(target_name);
  constexpr std::string_view kHex = "0123456789abcdef";
  for (std::size_t digit = kHashDigits; digit-- > 0;) {
    stem += kHex[(hash >> (4 * digit)) & 0xf];
  }
  return stem;
}

std::string_view suffix_of(Beside kind) {
  constexpr std::string_view kSuffixes[] = {".tmp", ".old", ".none"};  // in Beside's order
  return kSuffixes[static_cast<int>(kind)];
}

}  // namespace

std::string temp_file_name(std::string_view target_name, unsigned long pid, unsigned long tag,
                           Beside kind) {
  // Appended in the order the name reads: putting the dot in front of the
  // stem afterwards would move every byte of it once more.
  std::string name(".");
  name.append(temp_stem(target_name))
      .append(".")
      .append(std::to_string(pid))
      .append("-")
      .append(std::to_string(tag));
  return name.append(suffix_of(kind));
}

bool is_temp_file_name_of(std::string_view name, std::string_view target_name, Beside kind) {
  return take_literal(name, ".") && take_literal(name, temp_stem(target_name)) &&
         take_literal(name, ".") && take_digits(name) && take_literal(name, "-") &&
         take_digits(name) && name == suffix_of(kind);
}

std::string_view file_name_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string directory_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return ".";
  }
  if (slash == 0) {
    return "/";
  }
  return std::string(path.substr(0, slash));
}

std::string tree_file_path(std::string_view tree_name) {
  std::string path(tree_name);
  if (extension_of(file_name_of(path)) != kExtension) {
    path += kExtension;
  }
  return path;
}

std::string display_name_of(std::string_view path) {
  std::string_view name = file_name_of(path);
  return std::string(name.substr(0, name.size() - extension_of(name).size()));
}

std::string final_target(const std::string& path) {
  // The kernel gives up on longer chains too; past this the open reports it.
  constexpr int kMaxLinks = 40;
  std::string current = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    std::error_code not_a_link;  // or nothing there
    std::string target = std::filesystem::read_symlink(current, not_a_link).string();
    if (not_a_link) {
      return current;
    }
    std::size_t slash = current.rfind('/');
    if (target.empty() || target.front() == '/' || slash == std::string::npos) {
      current = target;
    } else {
      current.resize(slash + 1);
      current += target;
    }
  }
  return current;
}

namespace {

// Calls make(name) with names beside `target` of the form temp_file_name
// gives until one is not taken yet: its result, or -1 once a hundred were.
template <class Make>
int make_beside(const std::string& target, Beside kind, std::string& name, Make make) {
  std::size_t slash = target.rfind('/');
  std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  auto ticks =
      static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
  auto pid = static_cast<unsigned long>(getpid());
  for (unsigned long attempt = 0; attempt < 100; ++attempt) {
    unsigned long tag = (ticks + attempt * 7919UL) % 1000000000UL;
    name = prefix + temp_file_name(file_name_of(target), pid, tag, kind);
    int made = make(name);
    if (made >= 0 || errno != EEXIST) {
      return made;
    }
  }
  return -1;
}

}  // namespace

int create_new_file_beside(const std::string& target, unsigned mode, std::string& name,
                           Beside kind) {
  return make_beside(target, kind, name, [mode](const std::string& free_name) {
    return open(free_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  });
}

bool link_beside(const std::string& existing, const std::string& target, std::string& name) {
  return make_beside(target, Beside::older_file, name, [&existing](const std::string& free_name) {
           return link(existing.c_str(), free_name.c_str());
         }) == 0;
}

}  // namespace tilv
