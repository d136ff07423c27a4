#pragma once

// Draws values from a fuzzer's input bytes; past the end every draw is zero
// or empty, so any input is usable.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tilv::fuzz {

struct ByteSource {
  std::string_view bytes;
  std::size_t pos = 0;

  std::uint8_t byte() { return pos < bytes.size() ? static_cast<std::uint8_t>(bytes[pos++]) : 0; }

  // Up to `most` raw bytes.
  std::string text(std::size_t most) {
    std::size_t size = byte() % (most + 1);
    size = std::min(size, bytes.size() - std::min(pos, bytes.size()));
    std::string out(bytes.substr(std::min(pos, bytes.size()), size));
    pos += size;
    return out;
  }

  std::string_view rest() const {
    return pos < bytes.size() ? bytes.substr(pos) : std::string_view{};
  }
};

}  // namespace tilv::fuzz
