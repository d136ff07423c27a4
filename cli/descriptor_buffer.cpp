/*
 * Gathers bytes in the stream's put area and passes them to the descriptor through one function,
 * which remembers the first failure and refuses all later writes. Whatever is gathered goes out
 * before a piece that bypasses the buffer, which keeps the output in order.
 */
#include "cli/descriptor_buffer.h"

#include <cstring>
#include <string_view>

#include "base/system.h"

namespace tilv {

DescriptorBuffer::DescriptorBuffer(int fd, std::size_t buffer_size) : fd_(fd) {
  if (buffer_size > 0) {
    // Left uninitialised: only the bytes a run writes are ever touched.
    buffer_.reset(new char[buffer_size]);
    // With size 0 the put area stays null, so the room is always 0 and each piece goes straight to
    // send.
    setp(buffer_.get(), buffer_.get() + buffer_size);
  }
}

DescriptorBuffer::~DescriptorBuffer() { write_gathered(); }

bool DescriptorBuffer::send(const char* data, std::size_t size) {
  if (!failed_ && size > 0) {
    failed_ = !write_all(fd_, std::string_view(data, size));
  }
  return !failed_;
}

bool DescriptorBuffer::write_gathered() {
  auto size = static_cast<std::size_t>(pptr() - pbase());
  // Emptied before the write, so bytes of a failed write are dropped, not retried.
  setp(pbase(), epptr());
  return send(pbase(), size);
}

std::streamsize DescriptorBuffer::xsputn(const char* data, std::streamsize size) {
  if (size <= 0) {
    return 0;
  }
  if (size > epptr() - pptr()) {
    if (!write_gathered()) {
      return 0;
    }
    if (size > epptr() - pptr()) {
      return send(data, static_cast<std::size_t>(size)) ? size : 0;
    }
  }
  std::memcpy(pptr(), data, static_cast<std::size_t>(size));
  pbump(static_cast<int>(size));
  return failed_ ? 0 : size;
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type byte) {
  if (traits_type::eq_int_type(byte, traits_type::eof())) {
    return write_gathered() ? traits_type::not_eof(byte) : traits_type::eof();
  }
  char one = traits_type::to_char_type(byte);
  return xsputn(&one, 1) == 1 ? byte : traits_type::eof();
}

int DescriptorBuffer::sync() { return write_gathered() ? 0 : -1; }

}  // namespace tilv
