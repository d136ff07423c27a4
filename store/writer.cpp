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

#include "base/system.h"
#include "store/paths.h"
#include "store/save_seam.h"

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

// The ending signals this process does not ignore (an ignored one would be
// dropped anyway, and must not stop a save), held back for as long as this
// lives, however the save ends.
class SignalHold {
 public:
  SignalHold() {
    sigemptyset(&held_);
    for (int signal_number : kEndingSignals) {
      struct sigaction current {};
      if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
        sigaddset(&held_, signal_number);
      }
    }
    pthread_sigmask(SIG_BLOCK, &held_, &previous_);
  }
  // Lets the signals through again: a waiting one ends the run here.
  ~SignalHold() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

  // True when one of the signals held back is waiting. One that the caller
  // itself had blocked before the save does not count.
  bool waiting() const {
    sigset_t pending;
    if (sigpending(&pending) != 0) {
      return false;
    }
    return std::any_of(kEndingSignals.begin(), kEndingSignals.end(), [&](int signal_number) {
      return sigismember(&held_, signal_number) == 1 &&
             sigismember(&previous_, signal_number) != 1 &&
             sigismember(&pending, signal_number) == 1;
    });
  }

 private:
  sigset_t held_{};
  sigset_t previous_{};
};

// ---- Writing ---------------------------------------------------------------

// The new file beside the target: removed however the save ends, unless it
// was renamed into place.
struct NewFile {
  Descriptor fd;
  std::string name;
  std::size_t total = 0;         // bytes written
  std::size_t written_back = 0;  // bytes whose write-back was started
  bool named = false;            // created and not yet renamed or removed
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { remove(); }
  void remove() {
    fd.reset();
    if (named) {
      unlink(name.c_str());
      named = false;
    }
  }
};

// The write-back is started once this much was written since it was last
// started: the ring hands the document over in slices of a quarter of a
// megabyte, and a start behind each of them cost a million-branch save
// more than the writes it overlapped.
constexpr std::size_t kWriteBackPiece = std::size_t{4} << 20;

bool write_piece(NewFile& file, std::string_view piece) {
  if (!write_all(file.fd.get(), piece)) {
    return false;
  }
  file.total += piece.size();
  // Start putting what was written on disk now, while the next pieces are
  // built, so that the closing sync waits for little more than the last.
  if (file.total - file.written_back >= kWriteBackPiece) {
    start_write_back(file.fd.get(), file.written_back, file.total - file.written_back);
    file.written_back = file.total;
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
  bool flushed = true;
  {
    // Created with the ending signals held, as the save holds them here.
    std::optional<JoiningThread> flusher;
    if (size >= kSyncAsideBytes) {
      try {
        flusher.emplace([fd, &flushed] { flushed = flush_written_data(fd); });
      } catch (...) {
        // No thread to be had (no room for its stack or its state): the
        // fsync below does it all.
      }
    }
    if (meanwhile) {
      meanwhile();
    }
  }
  return fsync(fd) == 0 && flushed;
}

// ---- One save ----------------------------------------------------------------

// Everything the steps of one save share. However the save ends, the new
// file goes unless it was renamed into place, and only then are the held
// signals let through (the members go in the reverse of their order).
struct Save {
  const SaveContext& context;
  std::string target;  // the file the path leads to
  struct stat old_info {};
  bool exists = false;  // there is a file to replace
  Descriptor existing;  // it, open for writing where it may be, else for reading
  bool writable = false;
  std::optional<SignalHold> signals;
  // The bytes the document is compared with: the run's copy of the file,
  // where the file open now is as large as the one read. Where it is not,
  // the file changed since the read and the save is given up before its
  // commit whatever it writes, so nothing is taken as the same.
  std::string_view old;
  std::size_t matched = 0;  // leading bytes of the document equal to them
  bool comparing = false;
  NewFile fresh;
  bool in_place = false;  // no new file may be made or owned: rewrite the old one

  explicit Save(const SaveContext& save_context)
      : context(save_context), target(final_target(save_context.path)) {}
};

void step(const Save& save, SaveStep at) {
  if (save.context.probe != nullptr && save.context.probe->at) {
    save.context.probe->at(at);
  }
}

bool still_as_read(const Save& save) {
  return save.context.read_from.unchanged_at(save.context.path);
}

// The outcome of a save that gave up before it changed a byte of the file:
// failed, unless the file changed since it was read.
SaveOutcome given_up(const Save& save) {
  return still_as_read(save) ? SaveOutcome::failed : SaveOutcome::file_changed;
}

// What the caller does as the save commits; true when it has nothing to do.
bool commit_beside(const Save& save) {
  return !save.context.before_commit.commit || save.context.before_commit.commit();
}

// Takes back what the caller did as the save committed, the save having
// failed with the tree file as it was.
void undo_beside(const Save& save) {
  if (save.context.before_commit.undo) {
    save.context.before_commit.undo();
  }
}

// Opens the file the save would replace, checked as the save checks it:
// none there yet is no failure; false where it is there but not a regular
// file, or may not be opened. It is opened for writing where it may be and
// `for_writing` asks it, else for reading: a save that writes back its own
// bytes only syncs it, and any other fails where it may not be written.
bool open_replaced_file(Save& save, bool for_writing) {
  save.exists = lstat(save.target.c_str(), &save.old_info) == 0;
  if (!save.exists || !S_ISREG(save.old_info.st_mode)) {
    return !save.exists && errno == ENOENT;
  }
  if (for_writing) {
    save.existing.reset(open(save.target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    save.writable = save.existing.is_open();
    if (save.writable || (errno != EACCES && errno != EPERM && errno != EROFS)) {
      return save.writable;
    }
  }
  save.existing.reset(open(save.target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  return save.existing.is_open();
}

// Writes the part of the old file that the document has repeated so far
// into the new file. The kernel's copy between files (copy_file_range) did
// it no faster: a collapse or a search at a million branches, which repeat
// all but the file's end, took 0.94 and 0.88 times as long without it on 15
// cores, 0.93 and 0.96 on two (medians of 21 pairs).
bool copy_old_prefix(Save& save) {
  constexpr std::size_t kStep = std::size_t{4} << 20;
  for (std::size_t offset = 0; offset < save.matched; offset += kStep) {
    if (!write_piece(save.fresh, save.old.substr(offset, std::min(kStep, save.matched - offset)))) {
      return false;
    }
  }
  return true;
}

// Creates the new file and writes into it the part of the old file that the
// document has repeated so far. When the directory takes no new file, or the
// new file could not be given the old one's owner, the save turns to the
// in-place rewrite instead.
bool start_new_file(Save& save) {
  // Renaming over a file this run may not write would replace it all the
  // same; opening it for writing asks what an in-place write would.
  if (save.exists && !save.writable) {
    return false;
  }
  save.fresh.fd.reset(create_new_file_beside(save.target, 0666, save.fresh.name));
  if (!save.fresh.fd.is_open()) {
    save.in_place = save.exists && (errno == EACCES || errno == EPERM);
    return false;
  }
  save.fresh.named = true;
  OwnerAndMode given =
      save.exists ? give_owner_and_mode(save.fresh.fd.get(), save.old_info) : OwnerAndMode::given;
  if (given != OwnerAndMode::given) {
    save.in_place = given == OwnerAndMode::owner_refused;
    save.fresh.remove();
    return false;
  }
  return copy_old_prefix(save);
}

// True when `piece` repeats the old file from where the comparison stands;
// a piece that is the run's copy of those very bytes (lines handed over as
// read) repeats them with nothing to compare.
bool repeats_old_bytes(const Save& save, std::string_view piece) {
  auto start = reinterpret_cast<std::uintptr_t>(save.old.data());
  auto at = reinterpret_cast<std::uintptr_t>(piece.data());
  bool read_bytes_here =
      at >= start && at - start == save.matched && piece.size() <= save.old.size() - save.matched;
  return read_bytes_here || save.old.substr(save.matched, piece.size()) == piece;
}

// Compares one piece of the document with the old file; from the first
// difference on, writes it to the new file instead.
bool take_piece(Save& save, std::string_view piece) {
  if (save.comparing && repeats_old_bytes(save, piece)) {
    save.matched += piece.size();
  } else {
    save.comparing = false;
    if ((!save.fresh.fd.is_open() && !start_new_file(save)) || save.signals->waiting() ||
        !write_piece(save.fresh, piece)) {
      return false;
    }
  }
  step(save, SaveStep::piece_taken);
  return true;
}

// ---- The ways a save ends ----------------------------------------------------

// The file read holds the document's bytes: it stays, made durable as a
// save would leave it, unless it changed since it was read.
SaveOutcome keep_file(Save& save) {
  bool synced = sync_while(save.existing.get(), static_cast<std::size_t>(save.old_info.st_size),
                           save.context.meanwhile);
  step(save, SaveStep::before_commit);
  if (!synced || !still_as_read(save) || !commit_beside(save)) {
    return given_up(save);
  }
  if (!save.existing.close_now()) {
    undo_beside(save);
    return SaveOutcome::failed;
  }
  return SaveOutcome::kept;
}

// Syncs the complete new file, then renames it over the target unless the
// file read changed meanwhile. On any failure the new file goes and the
// target is untouched.
SaveOutcome finish_new_file(Save& save) {
  bool synced = sync_while(save.fresh.fd.get(), save.fresh.total, save.context.meanwhile);
  if (!save.fresh.fd.close_now() || !synced) {
    return given_up(save);
  }
  step(save, SaveStep::before_commit);
  if (save.signals->waiting() || !still_as_read(save) || !commit_beside(save)) {
    return given_up(save);
  }
  if (rename(save.fresh.name.c_str(), save.target.c_str()) != 0) {
    undo_beside(save);
    return given_up(save);
  }
  save.fresh.named = false;
  // Makes the rename durable; a file system that cannot sync a directory
  // has still renamed, so a failure there is not a failed save.
  sync_directory(directory_of(save.target).c_str());
  return SaveOutcome::replaced;
}

// ---- Rewriting in place ------------------------------------------------------

// The whole document in memory. The in-place path needs it so: building
// allocates, and an allocation that fails after the first overwrite would
// leave the file torn.
std::string document_text(const Document& document, const Save& save, std::size_t expected) {
  std::string text;
  // An edit changes the length by little: room for a little more than the
  // old file spares the copies (and the doubled room) of a growing string.
  text.reserve(expected + expected / 16 + 4096);
  build_document(
      document,
      [&text, &save](std::string_view piece) {
        text.append(piece);
        step(save, SaveStep::piece_taken);
        return true;
      },
      save.context.slicing);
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

// What the rewrite reads its file back with once it is synced: a second
// descriptor, for reading, of the file it overwrites, and a buffer of a
// piece, both had before the first overwrite (nothing may fail for memory
// after it).
struct ReadBack {
  Descriptor fd;
  std::string buffer;
};

// The piece the rewrite reads back at a time: the read costs about as much
// as the write, a few milliseconds at a million branches.
constexpr std::size_t kReadBackPiece = std::size_t{1} << 20;

// Opens the file the save rewrites for reading it back; false where it is
// not the file open for writing.
bool open_read_back(const Save& save, ReadBack& back) {
  back.fd.reset(open(save.target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat reading;
  struct stat writing;
  if (!back.fd.is_open() || fstat(back.fd.get(), &reading) != 0 ||
      fstat(save.existing.get(), &writing) != 0 || reading.st_dev != writing.st_dev ||
      reading.st_ino != writing.st_ino) {
    return false;
  }
  back.buffer.resize(kReadBackPiece);
  return true;
}

// True when the file holds `text` and nothing else: what the rewrite wrote
// is what is there, whatever another program did that no stamp shows (a
// cut the cut to length grew back, bytes written over within a tick).
bool holds_exactly(ReadBack& back, std::string_view text) {
  for (std::size_t offset = 0; offset < text.size(); offset += back.buffer.size()) {
    std::size_t piece = std::min(back.buffer.size(), text.size() - offset);
    std::size_t got = 0;
    if (!read_at(back.fd.get(), back.buffer.data(), offset, piece, got) || got != piece ||
        std::string_view(back.buffer.data(), piece) != text.substr(offset, piece)) {
      return false;
    }
  }
  std::size_t past_end = 0;
  return read_at(back.fd.get(), back.buffer.data(), text.size(), 1, past_end) && past_end == 0;
}

// Overwrites the file with `text`, cuts it to that length where it was
// longer, makes it durable and reads it back. `room` is the file's length
// once the room was reserved, so at least the text's.
SaveOutcome overwrite_checked(Save& save, const std::string& text, std::size_t room,
                              ReadBack& back) {
  int fd = save.existing.get();
  if (lseek(fd, 0, SEEK_SET) != 0 || !write_all(fd, text)) {
    return SaveOutcome::failed;
  }
  step(save, SaveStep::written);
  // Stops a file another program cut while it was written from passing for
  // a save: cutting it to length would grow it back with zeros.
  FileStamp written;
  if (!sized_as(fd, room, written)) {
    return SaveOutcome::file_changed;
  }
  if (text.size() < room) {
    if (ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
      return SaveOutcome::failed;
    }
    // The state the sync must keep, taken once the file is cut: a file
    // another program wrote past the cut meanwhile is no save either.
    if (!sized_as(fd, text.size(), written)) {
      return SaveOutcome::file_changed;
    }
  }
  bool synced = fsync(fd) == 0;
  step(save, SaveStep::synced);
  // Stops a file another program wrote into while it was synced, or before
  // in a way its stamp does not show, from passing for a save.
  if (!same_stamp(stamp_of(fd), written) || !holds_exactly(back, text)) {
    return SaveOutcome::file_changed;
  }
  return synced && save.existing.close_now() ? SaveOutcome::rewritten : SaveOutcome::failed;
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
SaveOutcome rewrite_in_place(Save& save, const Document& document) {
  int fd = save.existing.get();
  auto old_length = static_cast<std::size_t>(save.context.read_from.stamp().size);
  std::string text = document_text(document, save, old_length);
  // Stops the save from taking room in, and then overwriting, a file another
  // program changed while the document was built.
  if (!still_as_read(save)) {
    return SaveOutcome::file_changed;
  }
  Reservation room{fd, old_length, text.size() > old_length};
  // The file can grow to the document before any of its bytes is
  // overwritten.
  if (!reserve_room(fd, old_length, text.size())) {
    return SaveOutcome::failed;
  }
  FileStamp reserved = stamp_of(fd);
  if (save.context.meanwhile) {
    save.context.meanwhile();
  }
  step(save, SaveStep::before_commit);
  if (save.signals->waiting()) {
    return SaveOutcome::failed;
  }
  // Stops the overwrite of a file another program changed since the room
  // was taken: the file is no longer as this save left it.
  if (!save.context.read_from.in_state_at(save.context.path, reserved)) {
    return SaveOutcome::file_changed;
  }
  ReadBack back;
  if (!open_read_back(save, back) || !commit_beside(save)) {
    return SaveOutcome::failed;
  }
  room.keep = true;
  return overwrite_checked(save, text, static_cast<std::size_t>(reserved.size), back);
}

}  // namespace

bool writes_back_file_bytes(const LoadedTree& loaded, std::string_view display_name,
                            const ListChange& change, const CollapsedList& collapsed) {
  return loaded.saved_layout && loaded.in_id_order && change.kind == ListChange::Kind::none &&
         loaded.name_in_file == display_name && collapsed == loaded.collapsed_as_read;
}

SaveOutcome save_read_tree(const Document& document, const SaveContext& context) {
  Save save(context);
  if (!open_replaced_file(save, true)) {
    return SaveOutcome::failed;
  }
  save.signals.emplace();
  save.comparing =
      save.exists && context.read_from.as_read() &&
      static_cast<std::size_t>(save.old_info.st_size) == context.read_from.view().size();
  if (save.comparing) {
    save.old = context.read_from.view();
  }
  bool built = build_document(
      document, [&save](std::string_view piece) { return take_piece(save, piece); },
      context.slicing);
  if (built && save.comparing && save.matched == save.old.size()) {
    return keep_file(save);
  }
  if (built && (save.fresh.fd.is_open() || start_new_file(save))) {
    return finish_new_file(save);
  }
  if (!save.in_place || save.signals->waiting()) {
    return given_up(save);
  }
  return rewrite_in_place(save, document);
}

SaveOutcome keep_read_file(const SaveContext& context) {
  // Nothing is written: a descriptor for reading syncs the file as well,
  // also where it may not be written. No new file of the tree's is made,
  // so an ending signal may end the run here as anywhere outside a save:
  // all it may leave behind is the new file of a kept previous file that
  // waits for `before_commit`, which the next run's lock removes.
  Save save(context);
  if (!open_replaced_file(save, false) || !save.exists) {
    return SaveOutcome::failed;
  }
  return keep_file(save);
}

}  // namespace tilv
