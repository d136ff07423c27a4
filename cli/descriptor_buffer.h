#pragma once

// The stream buffers `main` hands the run for standard output and standard
// error. The standard library's own streams cost every start of the
// process: including <iostream> constructs eight of them, and unsyncing
// them from stdio gives six a buffer of their own, while a run writes to
// two. These write straight to a file descriptor with the write loop of
// base/system.h: every byte handed on is written, again after a signal and
// on from a short write, and the first failed write ends the output.

#include <cstddef>
#include <memory>
#include <streambuf>

namespace tilv {

// What `main` gathers of standard output before a write, a fixed size:
// enough that the header, the lines of a small tree and the legend go out
// in one write, while each piece of a large printout, far larger, is
// written at once without passing through it.
inline constexpr std::size_t kStandardOutputBuffer = std::size_t{8} << 10;

// A stream buffer that writes to `fd`, which it does not own. Up to
// `buffer_size` bytes are gathered, and written on a flush, on destruction,
// or before a piece larger than the room left; such a piece is then
// gathered in turn, or written at once when it is larger than the whole
// buffer. With a `buffer_size` of 0 every piece is written as it comes, in
// one write where the system takes it whole. After a failed write nothing
// more is written, and every later write and flush reports failure, so
// that a stream on it goes bad.
class DescriptorBuffer : public std::streambuf {
 public:
  DescriptorBuffer(int fd, std::size_t buffer_size);
  ~DescriptorBuffer() override;
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

 protected:
  int_type overflow(int_type byte) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  bool send(const char* data, std::size_t size);
  bool write_gathered();

  int fd_;
  bool failed_ = false;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace tilv
