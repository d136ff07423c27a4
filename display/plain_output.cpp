#include "display/plain_output.h"

#include <cstring>

namespace tilv {

namespace {

constexpr char kEscape = '\x1b';

// A CSI sequence ends at its first byte from '@' to '~'.
bool ends_sequence(unsigned char byte) { return byte >= 0x40 && byte <= 0x7e; }

}  // namespace

ColourDroppingBuffer::~ColourDroppingBuffer() { hand_on(); }

bool ColourDroppingBuffer::hand_on() {
  if (held_ > 0 && !failed_) {
    auto size = static_cast<std::streamsize>(held_);
    failed_ = target_.sputn(block_.data(), size) != size;
  }
  held_ = 0;
  return !failed_;
}

// A search that hits every line leaves short stretches between sequences:
// they are gathered so that the target sees few large writes, not millions
// of small ones.
bool ColourDroppingBuffer::keep(const char* data, std::size_t size) {
  if (held_ + size > block_.size() && !hand_on()) {
    return false;
  }
  if (size >= block_.size()) {
    auto whole = static_cast<std::streamsize>(size);
    failed_ = target_.sputn(data, whole) != whole;
    return !failed_;
  }
  std::memcpy(block_.data() + held_, data, size);
  held_ += size;
  return true;
}

std::streamsize ColourDroppingBuffer::xsputn(const char* data, std::streamsize size) {
  const char* at = data;
  const char* end = data + size;
  while (at < end) {
    if (state_ == State::plain) {
      // Long stretches hold no escape at all: find the next one at once.
      const void* found = std::memchr(at, kEscape, static_cast<std::size_t>(end - at));
      const char* escape = found == nullptr ? end : static_cast<const char*>(found);
      if (escape > at && !keep(at, static_cast<std::size_t>(escape - at))) {
        return at - data;
      }
      at = escape;
      if (at < end) {
        state_ = State::after_escape;
        ++at;
      }
    } else if (state_ == State::after_escape) {
      // Only CSI sequences are the printout's own; a lone escape byte is
      // dropped and what follows it kept.
      if (*at == '[') {
        state_ = State::in_sequence;
        ++at;
      } else {
        state_ = State::plain;
      }
    } else {
      while (at < end && !ends_sequence(static_cast<unsigned char>(*at))) {
        ++at;
      }
      if (at < end) {
        state_ = State::plain;
        ++at;
      }
    }
  }
  return size;
}

ColourDroppingBuffer::int_type ColourDroppingBuffer::overflow(int_type byte) {
  if (traits_type::eq_int_type(byte, traits_type::eof())) {
    return traits_type::not_eof(byte);
  }
  char one = traits_type::to_char_type(byte);
  return xsputn(&one, 1) == 1 ? byte : traits_type::eof();
}

int ColourDroppingBuffer::sync() { return hand_on() && target_.pubsync() == 0 ? 0 : -1; }

}  // namespace tilv
