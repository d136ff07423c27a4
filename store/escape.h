#pragma once

// Escaping of string bodies, appending into a caller's buffer so that the
// writer and the reader never build a temporary per value. Nothing here fails.

#include <string>
#include <string_view>

namespace tilv {

// Appends the escaped form of `text` to `out`.
void append_escaped(std::string& out, std::string_view text);

// Appends `text` with its escapes decoded to `out`.
void append_unescaped(std::string& out, std::string_view text);

// Writes `text` with its escapes decoded to `out`, which has room for
// text.size() bytes (decoding never lengthens a text); returns the bytes
// written.
std::string_view unescape_into(std::string_view text, char* out);

// `text` with its escapes decoded.
std::string json_unescape(std::string_view text);

}  // namespace tilv
