#pragma once

// Plain output for a reader who asked for no colours. The printout's only
// escape bytes are its own colour sequences (control bytes in texts are
// always shown escaped), so dropping every CSI sequence at the output
// leaves exactly the uncoloured printout, whatever the renderer does.

#include <array>
#include <cstddef>
#include <streambuf>

namespace tilv {

// A stream buffer that passes everything written to it on to `target`
// except ANSI CSI sequences (ESC, '[', parameter and intermediate bytes,
// one final byte), which it drops; a sequence may arrive split over any
// number of writes. What is kept is gathered into large blocks before it
// is handed on; flushing (and destruction) hands on the rest and flushes
// `target`.
class ColourDroppingBuffer : public std::streambuf {
 public:
  explicit ColourDroppingBuffer(std::streambuf& target) : target_(target) {}
  ~ColourDroppingBuffer() override;
  ColourDroppingBuffer(const ColourDroppingBuffer&) = delete;
  ColourDroppingBuffer& operator=(const ColourDroppingBuffer&) = delete;

 protected:
  int_type overflow(int_type byte) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  enum class State { plain, after_escape, in_sequence };
  bool keep(const char* data, std::size_t size);
  bool hand_on();

  std::streambuf& target_;
  State state_ = State::plain;
  bool failed_ = false;
  std::size_t held_ = 0;
  // Not cleared: the buffer stands on the caller's stack, and clearing it
  // would touch every page of it at each start, where a run writes a few.
  std::array<char, std::size_t{1} << 16> block_;
};

}  // namespace tilv
