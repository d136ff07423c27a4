#include "store/writer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "base/fork_join.h"
#include "base/system.h"
#include "store/document.h"
#include "store/paths.h"
#include "store/reader.h"
#include "store/save_seam.h"
#include "tree/tree_document.h"

namespace tilv {

namespace {

// ---- Signals ---------------------------------------------------------------
//
// The signals by which a terminal, a shell or the system ask a run to end.
// While a save runs they are held back: one that arrives then cannot end the
// run between the creation of the new file and its rename or removal. The
// save looks for a waiting one between its steps and gives up while giving
// up is still clean; once the signals are let through again, a waiting one
// ends the run as it asks. Holding them needs no handler and so no state
// outside the save, and a run that is not saving behaves as it always did.

constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct HeldSignals {
  sigset_t held{};
  sigset_t previous{};
};

// Holds back the ending signals this process does not ignore (an ignored one
// would be dropped anyway, and must not stop a save).
HeldSignals hold_signals() {
  HeldSignals signals;
  sigemptyset(&signals.held);
  for (int signal_number : kEndingSignals) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&signals.held, signal_number);
    }
  }
  pthread_sigmask(SIG_BLOCK, &signals.held, &signals.previous);
  return signals;
}

// True when one of the signals held back by this save is waiting. One that
// the caller itself had blocked before the save does not count.
bool signal_waiting(const HeldSignals& signals) {
  sigset_t pending;
  if (sigpending(&pending) != 0) {
    return false;
  }
  return std::any_of(kEndingSignals.begin(), kEndingSignals.end(), [&](int signal_number) {
    return sigismember(&signals.held, signal_number) == 1 &&
           sigismember(&signals.previous, signal_number) != 1 &&
           sigismember(&pending, signal_number) == 1;
  });
}

// Lets the signals through again: a waiting one ends the run here.
void release_signals(const HeldSignals& signals) {
  pthread_sigmask(SIG_SETMASK, &signals.previous, nullptr);
}

// The ending signals held for as long as this lives, however the save ends.
// Its destructor runs after those of everything the save made later (the
// new file among them), so a waiting signal ends the run only once they are
// gone.
struct SignalHold {
  HeldSignals signals = hold_signals();
  SignalHold() = default;
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  ~SignalHold() { release_signals(signals); }
};

// ---- Writing ---------------------------------------------------------------

// Where the document goes. Once a write fails nothing more is written.
struct FileSink {
  int fd = -1;
  std::size_t total = 0;
  std::size_t written_back = 0;  // bytes whose write-back was started
};

// The write-back is started once this much was written since it was last
// started: the ring hands the document over in slices of a quarter of a
// megabyte, and a start behind each of them cost a million-branch save
// more than the writes it overlapped.
constexpr std::size_t kWriteBackPiece = std::size_t{4} << 20;

bool write_piece(FileSink& sink, std::string_view piece) {
  if (!write_all(sink.fd, piece)) {
    return false;
  }
  sink.total += piece.size();
  // Start putting what was written on disk now, while the next pieces are
  // built, so that the closing sync waits for little more than the last.
  if (sink.total - sink.written_back >= kWriteBackPiece) {
    start_write_back(sink.fd, sink.written_back, sink.total - sink.written_back);
    sink.written_back = sink.total;
  }
  return true;
}

// Below this many bytes the sync costs less than starting a thread for it.
constexpr std::size_t kSyncAsideBytes = std::size_t{1} << 20;

// Makes `fd`, of `size` bytes, durable while `meanwhile` runs on the calling
// thread: the data of a large file goes to disk on a second thread, and the
// fsync that decides the outcome comes after both, on this thread.
// `meanwhile` runs once in any case.
bool sync_while(int fd, std::size_t size, const WhileSyncing& meanwhile) {
  if (size < kSyncAsideBytes) {
    if (meanwhile) {
      meanwhile();
    }
    return fsync(fd) == 0;
  }
  bool flushed = false;
  {
    // Created with the ending signals held, as the save holds them here.
    std::optional<JoiningThread> flusher;
    try {
      flusher.emplace([fd, &flushed] { flushed = flush_written_data(fd); });
    } catch (...) {
      // No thread to be had (no room for its stack or its state): the
      // fsync below does it all.
      flushed = true;
    }
    if (meanwhile) {
      meanwhile();
    }
  }
  return fsync(fd) == 0 && flushed;
}

// ---- The file being replaced -----------------------------------------------

// The file a save replaces, open for reading, so that a run that would write
// its bytes back unchanged can leave it alone. The bytes the comparison
// needs are the run's own copy of the file, where the file open now is as
// large as the one read (whether it is still the one read, the checks before
// the commit tell); else they are read a piece at a time, so that no more
// than one piece of the file is held for them.
struct OldFile {
  int fd = -1;
  std::size_t size = 0;
  std::string_view known;  // the file's bytes as the run read them; null if sizes differ
  std::string buffer;      // one piece of them otherwise
};

// Opens the file at `target` for comparing; -1 in `fd` when it cannot be
// read, and then nothing is taken as the same.
OldFile open_old_file(const std::string& target) {
  OldFile old;
  old.fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info;
  if (old.fd >= 0 && (fstat(old.fd, &info) != 0 || !S_ISREG(info.st_mode))) {
    close(old.fd);
    old.fd = -1;
  }
  old.size = old.fd >= 0 ? static_cast<std::size_t>(info.st_size) : 0;
  return old;
}

bool read_into_buffer(OldFile& old, std::size_t offset, std::size_t size) {
  old.buffer.resize(std::max(old.buffer.size(), size));
  std::size_t got = 0;
  return read_at(old.fd, old.buffer.data(), offset, size, got) && got == size;
}

// The `size` bytes of the old file from `offset`; the view lives until the
// next call.
bool read_old_bytes(OldFile& old, std::size_t offset, std::size_t size, std::string_view& bytes) {
  if (old.known.data() != nullptr || size == 0) {
    bytes = old.known.substr(offset, size);
    return true;
  }
  if (!read_into_buffer(old, offset, size)) {
    return false;
  }
  bytes = std::string_view(old.buffer.data(), size);
  return true;
}

void close_old_file(OldFile& old) {
  if (old.fd >= 0) {
    close(old.fd);
  }
  old = {};
}

// ---- One save ----------------------------------------------------------------

// What a save is told beside the document: where the tree was read from, and
// a test's probe.
struct SaveContext {
  const std::string& path;  // as the reader opened it
  const FileBytes& read_from;
  const SaveProbe& probe;
  Slicing slicing;  // how the document is built
  const BeforeCommit& before_commit;
  bool changed = false;  // a check found the file no longer the one read
  bool touched = false;  // the save itself changed the file (in place)
};

// The probe of a run's save: no step taken.
const SaveProbe& no_probe() {
  static const SaveProbe none;
  return none;
}

void step(const SaveContext& context, SaveStep at) {
  if (context.probe.at) {
    context.probe.at(at);
  }
}

// What the caller does as the save commits; true when it has nothing to do.
bool commit_beside(const SaveContext& context) {
  return !context.before_commit.commit || context.before_commit.commit();
}

// Takes back what the caller did as the save committed, the save having
// failed with the tree file as it was.
void undo_beside(const BeforeCommit& before_commit) {
  if (before_commit.undo) {
    before_commit.undo();
  }
}

// True when the file may still be saved over: it is the file that was read,
// in the state it was read in. Notes the change when it is not.
bool still_as_read(SaveContext& context) {
  if (context.read_from.unchanged_at(context.path)) {
    return true;
  }
  context.changed = true;
  return false;
}

// An open descriptor, closed however the save ends.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) {
      close(fd);
    }
  }
  // Closes it now, for a caller that counts a failed close as a failed save.
  bool close_now() {
    int open_fd = fd;
    fd = -1;
    return open_fd < 0 || close(open_fd) == 0;
  }
};

// The state of one save while the document is built. The pieces are first
// compared with the old file; at the first difference the new file is
// created, given the old file's prefix that matched, and every later piece is
// written to it. However the save ends, its destructor removes a new file
// that was not renamed into place and lets go of the old one: an exception
// (an allocation that failed, a throwing `meanwhile`) leaves nothing behind.
struct Save {
  const std::string& target;
  const struct stat* old_info;  // null when there is no file yet
  const HeldSignals& signals;
  SaveContext& context;
  OldFile old;
  std::size_t matched = 0;  // leading bytes of the document equal to the old file
  bool comparing = false;
  FileSink sink;             // the new file, once created
  std::string temp;          // its name
  bool temp_exists = false;  // created and not yet renamed or removed
  bool in_place = false;     // no new file may be made or owned: rewrite the old one
  bool writable = false;     // the old file may be written, so replaced

  Save(const std::string& target_path, const struct stat* info, const HeldSignals& held,
       SaveContext& save_context)
      : target(target_path), old_info(info), signals(held), context(save_context) {}
  Save(const Save&) = delete;
  Save& operator=(const Save&) = delete;
  ~Save();
};

void remove_temp(Save& save) {
  if (save.sink.fd >= 0) {
    close(save.sink.fd);
    save.sink.fd = -1;
  }
  if (save.temp_exists) {
    unlink(save.temp.c_str());
    save.temp_exists = false;
  }
}

Save::~Save() {
  remove_temp(*this);
  close_old_file(old);
}

// Copies as much as it can of the first `length` bytes of the old file to
// the new one without bringing them into the run: the kernel copies the
// pages (or, on a file system that shares extents, shares them). Returns how
// many it copied; the caller writes the rest.
std::size_t copy_old_bytes_in_kernel(Save& save, std::size_t length) {
  std::size_t done = copy_file_start(save.old.fd, save.sink.fd, length);
  if (done > 0) {
    start_write_back(save.sink.fd, 0, done);
  }
  save.sink.total += done;
  save.sink.written_back = done;
  return done;
}

// Writes the part of the old file that the document has repeated so far
// into the new file.
bool copy_old_prefix(Save& save) {
  constexpr std::size_t kStep = std::size_t{4} << 20;
  for (std::size_t offset = copy_old_bytes_in_kernel(save, save.matched); offset < save.matched;
       offset += kStep) {
    std::string_view bytes;
    if (!read_old_bytes(save.old, offset, std::min(kStep, save.matched - offset), bytes) ||
        !write_piece(save.sink, bytes)) {
      return false;
    }
  }
  return true;
}

// Creates the new file beside the target, or -1 with errno set as the
// directory refused it.
int create_new_file(Save& save) {
  int fd = create_new_file_beside(save.target, 0666, save.temp);
  save.temp_exists = fd >= 0;
  return fd;
}

// Creates the new file and writes into it the part of the old file that the
// document has repeated so far. When the directory takes no new file, or the
// new file could not be given the old one's owner, the save turns to the
// in-place rewrite instead.
bool start_new_file(Save& save) {
  // Renaming over a file this run may not write would replace it all the
  // same; opening it for writing asks what an in-place write would.
  if (save.old_info != nullptr && !save.writable) {
    return false;
  }
  int fd = create_new_file(save);
  if (fd < 0) {
    save.in_place = save.old_info != nullptr && (errno == EACCES || errno == EPERM);
    return false;
  }
  save.sink = FileSink{fd};
  OwnerAndMode given =
      save.old_info != nullptr ? give_owner_and_mode(fd, *save.old_info) : OwnerAndMode::given;
  if (given != OwnerAndMode::given) {
    save.in_place = given == OwnerAndMode::owner_refused;
    remove_temp(save);
    return false;
  }
  return copy_old_prefix(save);
}

// True when `piece` is the read file's own bytes at the place the
// comparison stands: it repeats them with nothing to compare. (Whether the
// file is still the one read, the checks before the commit tell.)
bool is_read_bytes_here(const Save& save, std::string_view piece) {
  std::string_view read = save.context.read_from.view();
  auto start = reinterpret_cast<std::uintptr_t>(read.data());
  auto at = reinterpret_cast<std::uintptr_t>(piece.data());
  return read.size() == save.old.size && at >= start && at - start == save.matched &&
         piece.size() <= read.size() - save.matched;
}

// True when `piece` repeats the old file from where the comparison stands.
bool repeats_old_bytes(Save& save, std::string_view piece) {
  if (is_read_bytes_here(save, piece)) {
    return true;
  }
  std::string_view old_bytes;
  return save.old.size - save.matched >= piece.size() &&
         read_old_bytes(save.old, save.matched, piece.size(), old_bytes) && old_bytes == piece;
}

bool compare_or_write(Save& save, std::string_view piece) {
  if (save.comparing) {
    if (repeats_old_bytes(save, piece)) {
      save.matched += piece.size();
      return true;
    }
    save.comparing = false;
    if (!start_new_file(save)) {
      return false;
    }
  } else if (save.sink.fd < 0 && !start_new_file(save)) {
    return false;
  }
  return !signal_waiting(save.signals) && write_piece(save.sink, piece);
}

bool take_piece(Save& save, std::string_view piece) {
  if (!compare_or_write(save, piece)) {
    return false;
  }
  step(save.context, SaveStep::piece_taken);
  return true;
}

// Syncs the complete new file, then renames it over the target unless the
// file read changed meanwhile. On any failure the new file is removed (by
// the Save) and the target is untouched.
bool finish_new_file(Save& save, const WhileSyncing& meanwhile) {
  bool ok = sync_while(save.sink.fd, save.sink.total, meanwhile);
  ok = close(save.sink.fd) == 0 && ok;
  save.sink.fd = -1;
  if (!ok) {
    return false;
  }
  step(save.context, SaveStep::before_commit);
  if (signal_waiting(save.signals) || !still_as_read(save.context) ||
      !commit_beside(save.context)) {
    return false;
  }
  if (rename(save.temp.c_str(), save.target.c_str()) != 0) {
    undo_beside(save.context.before_commit);
    return false;
  }
  save.temp_exists = false;
  // Makes the rename durable; a file system that cannot sync a directory
  // has still renamed, so a failure there is not a failed save.
  sync_directory(directory_of(save.target).c_str());
  return true;
}

// The file read holds the document's bytes: it stays, made durable as a
// save would leave it, unless it changed since it was read.
bool keep_same_bytes(int fd, std::size_t size, SaveContext& context,
                     const WhileSyncing& meanwhile) {
  bool synced = sync_while(fd, size, meanwhile);
  step(context, SaveStep::before_commit);
  return still_as_read(context) && synced && commit_beside(context);
}

// ---- Rewriting in place ------------------------------------------------------

// True when `path` still names the file of `stamp`.
bool still_named(const std::string& path, const FileStamp& stamp) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && info.st_dev == stamp.device &&
         info.st_ino == stamp.inode;
}

bool write_at_start(int fd, const std::string& text) {
  return lseek(fd, 0, SEEK_SET) == 0 && write_all(fd, text);
}

// The whole document in memory. The in-place path needs it so: building
// allocates, and an allocation that fails after the first overwrite would
// leave the file torn.
std::string document_text(const Document& document, const SaveContext& context,
                          std::size_t expected) {
  std::string text;
  // An edit changes the length by little: room for a little more than the
  // old file spares the copies (and the doubled room) of a growing string.
  text.reserve(expected + expected / 16 + 4096);
  build_document(
      document,
      [&text, &context](std::string_view piece) {
        text.append(piece);
        step(context, SaveStep::piece_taken);
        return true;
      },
      context.slicing);
  return text;
}

// The room reserved past the old end of the file, given back unless the
// overwrite begins: every way out before it leaves the old bytes alone.
struct Reservation {
  int fd;
  std::size_t old_length;
  bool grows;  // else there is nothing to give back, and the file's times stay
  bool keep = false;
  Reservation(int file, std::size_t length, bool grown)
      : fd(file), old_length(length), grows(grown) {}
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  // Cuts only what is still longer than the old file: a file another
  // program cut shorter meanwhile must not grow zeros.
  ~Reservation() {
    struct stat now;
    if (grows && !keep && fstat(fd, &now) == 0 &&
        static_cast<std::size_t>(now.st_size) > old_length) {
      int cut = ftruncate(fd, static_cast<off_t>(old_length));
      static_cast<void>(cut);
    }
  }
};

// True when the open file is `size` bytes long; its stamp goes to `stamp`.
bool sized_as(int fd, std::size_t size, FileStamp& stamp) {
  stamp = stamp_of(fd);
  return stamp.present && static_cast<std::size_t>(stamp.size) == size;
}

// Overwrites the file with `text`, cuts it to that length where it was
// longer, and makes it durable, checking after the write and after the sync
// that the file is as this write left it: as long as the text and in the
// same state. A file cut or written into by another program meanwhile is
// reported (`context.changed`), never passed for a save: cutting it to length
// would have grown it back with zeros. `room` is the file's length once the
// room was reserved, so at least the text's.
bool overwrite_checked(int fd, const std::string& text, std::size_t room, SaveContext& context) {
  if (!write_at_start(fd, text)) {
    return false;
  }
  step(context, SaveStep::written);
  FileStamp written;
  if (!sized_as(fd, room, written)) {
    context.changed = true;
    return false;
  }
  if (text.size() < room) {
    if (ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
      return false;
    }
    if (!sized_as(fd, text.size(), written)) {
      context.changed = true;
      return false;
    }
  }
  bool synced = fsync(fd) == 0;
  step(context, SaveStep::synced);
  if (!same_stamp(stamp_of(fd), written)) {
    context.changed = true;
    return false;
  }
  return synced;
}

// The way left when the directory takes no new file, or the new file could
// not keep the old one's owner, but the file itself may be written: its old
// bytes are overwritten, then cut to the new length. Everything that can
// fail without a write error comes before the first overwrite: the document
// is built whole (the texts it borrows are the run's own copy of the file,
// which the overwrite does not reach, but building allocates), the file is
// checked against the one read, the room for the document is taken (a full
// disk fails the save with the old file whole) and `meanwhile` runs. A crash
// or a write error in the middle of the overwrite still tears it.
bool rewrite_in_place(int fd, const Document& document, SaveContext& context,
                      const HeldSignals& signals, const WhileSyncing& meanwhile) {
  FileStamp before = stamp_of(fd);
  if (!before.present) {
    return false;
  }
  std::string text = document_text(document, context, static_cast<std::size_t>(before.size));
  if (!same_stamp(stamp_of(fd), before) || !still_as_read(context)) {
    context.changed = true;
    return false;
  }
  auto old_length = static_cast<std::size_t>(before.size);
  Reservation room{fd, old_length, text.size() > old_length};
  context.touched = true;
  // The file can grow to the document before any of its bytes is
  // overwritten.
  if (!reserve_room(fd, old_length, text.size())) {
    return false;
  }
  FileStamp reserved = stamp_of(fd);
  if (meanwhile) {
    meanwhile();
  }
  step(context, SaveStep::before_commit);
  if (signal_waiting(signals)) {
    return false;
  }
  if (!same_stamp(stamp_of(fd), reserved) || !still_named(context.path, reserved)) {
    context.changed = true;
    return false;
  }
  if (!commit_beside(context)) {
    return false;
  }
  room.keep = true;
  return overwrite_checked(fd, text, static_cast<std::size_t>(reserved.size), context);
}

// Everything of a save between the checks and the closing of the old file,
// with the ending signals held back.
SaveOutcome save_held(const std::string& target, const struct stat* old_info, int existing,
                      bool writable, const Document& document, const HeldSignals& signals,
                      SaveContext& context, const WhileSyncing& meanwhile) {
  bool in_place = false;
  {
    Save save(target, old_info, signals, context);
    save.writable = writable;
    if (old_info != nullptr) {
      save.old = open_old_file(target);
      save.comparing = save.old.fd >= 0;
      if (context.read_from.view().size() == save.old.size) {
        save.old.known = context.read_from.view();
      }
    }
    bool built = build_document(
        document, [&save](std::string_view piece) { return take_piece(save, piece); },
        context.slicing);
    if (built && save.comparing && save.matched == save.old.size) {
      return keep_same_bytes(existing, save.old.size, context, meanwhile) ? SaveOutcome::kept
                                                                          : SaveOutcome::failed;
    }
    if (built && (save.sink.fd >= 0 || start_new_file(save))) {
      return finish_new_file(save, meanwhile) ? SaveOutcome::replaced : SaveOutcome::failed;
    }
    in_place = save.in_place;
  }
  return in_place && !signal_waiting(signals) &&
                 rewrite_in_place(existing, document, context, signals, meanwhile)
             ? SaveOutcome::rewritten
             : SaveOutcome::failed;
}

// The file a save would replace, checked as the save checks it: `exists`
// false when there is none yet; false when it is there but not a regular
// file, or may not be opened. It is opened for writing where it may be
// (`writable`), else for reading: a save that writes back its own bytes
// only syncs it, and any other fails where it may not be written.
bool open_replaced_file(const std::string& target, struct stat& old, bool& exists, int& existing,
                        bool& writable) {
  exists = lstat(target.c_str(), &old) == 0;
  existing = -1;
  writable = false;
  if ((!exists && errno != ENOENT) || (exists && !S_ISREG(old.st_mode))) {
    return false;
  }
  if (!exists) {
    return true;
  }
  existing = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  writable = existing >= 0;
  if (existing < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    existing = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  return existing >= 0;
}

SaveOutcome save_document(const Document& document, SaveContext& context,
                          const WhileSyncing& meanwhile) {
  std::string target = final_target(context.path);
  struct stat old;
  bool exists = false;
  bool writable = false;
  Descriptor existing;
  if (!open_replaced_file(target, old, exists, existing.fd, writable)) {
    return SaveOutcome::failed;
  }
  SignalHold hold;
  SaveOutcome outcome = save_held(target, exists ? &old : nullptr, existing.fd, writable, document,
                                  hold.signals, context, meanwhile);
  if (!existing.close_now()) {
    outcome = SaveOutcome::failed;
  }
  // A write that failed on bytes the other program cut away (the kernel
  // copies the repeated prefix out of the file) is that change, seen early.
  if (outcome == SaveOutcome::failed && !context.touched) {
    still_as_read(context);
  }
  return context.changed ? SaveOutcome::file_changed : outcome;
}

}  // namespace

bool writes_back_file_bytes(const LoadedTree& loaded, std::string_view display_name,
                            const ListChange& change, const CollapsedList& collapsed) {
  return loaded.saved_layout && loaded.in_id_order && change.kind == ListChange::Kind::none &&
         loaded.name_in_file == display_name && collapsed == loaded.collapsed_as_read;
}

SaveOutcome keep_read_file(const std::string& path, const FileBytes& read_from,
                           const WhileSyncing& meanwhile, const BeforeCommit& before_commit,
                           const SaveProbe& probe) {
  std::string target = final_target(path);
  struct stat old;
  Descriptor existing;
  if (lstat(target.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
    return SaveOutcome::failed;
  }
  // Nothing is written: a descriptor for reading syncs the file as well,
  // also where it may not be written.
  existing.fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (existing.fd < 0) {
    return SaveOutcome::failed;
  }
  // No new file of the tree's is made, so an ending signal may end the run
  // here as anywhere outside a save: all it may leave behind is the new file
  // of a kept previous file that waits for `before_commit`, which the next
  // run's lock removes.
  bool synced = sync_while(existing.fd, static_cast<std::size_t>(old.st_size), meanwhile);
  if (probe.at) {
    probe.at(SaveStep::before_commit);
  }
  if (!read_from.unchanged_at(path)) {
    return SaveOutcome::file_changed;
  }
  bool committed = synced && (!before_commit.commit || before_commit.commit());
  if (!existing.close_now() && committed) {
    undo_beside(before_commit);
    return SaveOutcome::failed;
  }
  return committed ? SaveOutcome::kept : SaveOutcome::failed;
}

SaveOutcome save_read_tree(const std::string& path, const std::string& display_name,
                           const NodeList& nodes, const std::vector<std::size_t>& order,
                           const CollapsedList& collapsed, FileBytes& read_from,
                           const LinesAsRead& as_read, const Slicing& slicing,
                           const WhileSyncing& meanwhile, const BeforeCommit& before_commit,
                           const SaveProbe& probe) {
  SaveContext context{path, read_from, probe, slicing, before_commit};
  return save_document(Document{display_name, nodes, order, collapsed, as_read}, context,
                       meanwhile);
}

SaveOutcome save_read_tree(const std::string& path, const std::string& display_name,
                           const NodeList& nodes, const std::vector<std::size_t>& order,
                           const CollapsedList& collapsed, FileBytes& read_from,
                           const LinesAsRead& as_read, const Slicing& slicing,
                           const WhileSyncing& meanwhile, const BeforeCommit& before_commit) {
  return save_read_tree(path, display_name, nodes, order, collapsed, read_from, as_read, slicing,
                        meanwhile, before_commit, no_probe());
}

SaveOutcome keep_read_file(const std::string& path, const FileBytes& read_from,
                           const WhileSyncing& meanwhile, const BeforeCommit& before_commit) {
  return keep_read_file(path, read_from, meanwhile, before_commit, no_probe());
}

}  // namespace tilv
