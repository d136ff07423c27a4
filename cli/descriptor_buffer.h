#pragma once

// The stream buffers `main` hands the run for standard output and standard
// error. The standard library's own streams cost every start of the
// process: including <iostream> constructs eight of them, and unsyncing
// them from stdio gives six a buffer of their own, while a run writes to
// two. These write straight to a file descriptor with the write loop of
// base/system.h: every byte handed on is written, again after a signal and
// on from a short write, and the first failed write ends the output.
//
// Nothing is gathered: each piece goes out in one write as it comes. A run
// hands over few pieces (a small tree's printout is one, the legend
// another; a large printout goes `printout_piece` at a time), and gathering
// them in a buffer of 8 KiB before a write saw no difference (1.00 of the
// time of a view of 100 branches, with and without the legend).

#include <streambuf>

namespace tilv {

// A stream buffer that writes each piece to `fd`, which it does not own,
// as it comes. After a failed write nothing more is written, and every
// later write and flush reports failure, so that a stream on it goes bad.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type byte) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override { return failed_ ? -1 : 0; }

 private:
  int fd_;
  bool failed_ = false;
};

}  // namespace tilv
