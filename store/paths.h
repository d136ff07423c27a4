#pragma once

// Where a tree's file lies, and path helpers shared by the writer, the kept
// file and the lock. Nothing
// here fails but the creation of a new file: a path that cannot be followed
// comes back as far as it could be followed, and the open that comes next
// reports the trouble.

#include <string>
#include <string_view>

namespace tilv {

// The tree file path for `tree_name`: the name itself when its extension is
// exactly ".json", else the name with ".json" appended.
std::string tree_file_path(std::string_view tree_name);

// The display name of a tree file path: its final file name less the
// extension. Never empty for a result of tree_file_path.
std::string display_name_of(std::string_view path);

// The file that writing to `path` would reach: symbolic links followed, each
// relative link read against the directory of the link, as far as they lead
// (a dangling link gives the path of its missing target).
std::string final_target(const std::string& path);

// The directory part of `path`: "." when it has none, "/" for a file in the
// root directory.
std::string directory_of(std::string_view path);

// The final file name of `path`: empty when `path` ends in "/".
std::string_view file_name_of(std::string_view path);

// What a name of the form below stands for beside a file, told by its last
// part: the new file of a save (".tmp"); and, beside the kept previous file
// while a save commits it, the older kept file's second name or its synced
// copy (".old"), or the mark that no older kept file stood there (".none").
// The lock tells them apart after a crash: a new file is a leftover, the
// other two say what the kept file's name held before the commit.
enum class Beside { new_file, older_file, no_older_file };

// The file name that a save of the file named `target_name` gives a file of
// `kind` beside it: ".<name>.<pid>-<tag>.tmp" for its new file (".old" and
// ".none" for the others). A name of over 200 bytes is cut to its first 184
// and "~" and 16 hex digits of a hash of the whole name, so that the result
// stays within 255 bytes and no other file name gives the same form (short
// of two long names that start alike and share the hash).
std::string temp_file_name(std::string_view target_name, unsigned long pid, unsigned long tag,
                           Beside kind = Beside::new_file);

// Creates a new, empty file for writing beside `target`, named by
// temp_file_name for `kind`, with `mode` less the umask. Returns its
// descriptor and name, or -1 with errno from the failed create.
int create_new_file_beside(const std::string& target, unsigned mode, std::string& name,
                           Beside kind = Beside::new_file);

// Gives the file at `existing` a second name beside `target`, named by
// temp_file_name for an older file, returned in `name`. False, with errno
// from the failed link, where the file may not have one (a file system
// without them, too many names already, a file of another user's that the
// system protects).
bool link_beside(const std::string& existing, const std::string& target, std::string& name);

// True when `name` has exactly the form that temp_file_name gives for
// `target_name` and `kind`, whatever the pid and tag, cut names included.
bool is_temp_file_name_of(std::string_view name, std::string_view target_name,
                          Beside kind = Beside::new_file);

}  // namespace tilv
