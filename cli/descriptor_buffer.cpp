/*
 * Sends pieces and single characters alike through xsputn, where the first failed write sets the
 * flag that stops the output.
 */
#include "cli/descriptor_buffer.h"

#include <string_view>

#include "base/system.h"

namespace tilv {

std::streamsize DescriptorBuffer::xsputn(const char* data, std::streamsize size) {
  if (!failed_ && size > 0) {
    failed_ = !write_all(fd_, std::string_view(data, static_cast<std::size_t>(size)));
  }
  return failed_ ? 0 : size;
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type byte) {
  if (traits_type::eq_int_type(byte, traits_type::eof())) {
    // There is no character to write here; not_eof turns the marker into a value that means
    // success.
    return failed_ ? traits_type::eof() : traits_type::not_eof(byte);
  }
  char one = traits_type::to_char_type(byte);
  return xsputn(&one, 1) == 1 ? byte : traits_type::eof();
}

}  // namespace tilv
