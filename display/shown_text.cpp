#include "display/shown_text.h"

#include <cstring>

#include "base/byte_scan.h"
#include "display/colours.h"

namespace tilv {

namespace {

bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// The room of one hit as written: its marks and the byte between them.
constexpr std::size_t kHitPieceRoom = 32;

// A search of one byte (a letter, mostly): the text is copied a byte at a
// step, each hit written as one store of kHitPieceRoom bytes of the piece
// built once, into room taken past the line's end for the last store and
// given back after it. A million branches searched for "a": 0.88 of the
// run's instructions against finding and copying each hit's pieces.
void append_byte_highlighted(std::string& out, std::string_view text, char wanted,
                             const HitMarks& marks) {
  std::size_t hits = count_bytes(text.data(), text.data() + text.size(), wanted);
  if (hits == 0) {
    out.append(text);
    return;
  }
  char piece[kHitPieceRoom] = {};
  char* piece_end = copy_piece(piece, marks.open);
  *piece_end++ = wanted;
  std::size_t piece_size = static_cast<std::size_t>(copy_piece(piece_end, marks.close) - piece);
  std::size_t start = out.size();
  std::size_t size = text.size() + hits * (piece_size - 1);
  out.resize(start + size + kHitPieceRoom);
  char* to = out.data() + start;
  for (char byte : text) {
    if (byte == wanted) {
      std::memcpy(to, piece, kHitPieceRoom);
      to += piece_size;
    } else {
      *to++ = byte;
    }
  }
  out.resize(start + size);
}

}  // namespace

void append_shown(std::string& out, std::string_view text) {
  // Almost every text is free of control bytes: copy runs, not bytes.
  std::size_t plain = span_without(text, '\x7f', '\x7f');
  if (plain == text.size()) {
    out.append(text);
    return;
  }
  std::size_t run_start = 0;
  for (std::size_t i = plain; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (is_control(byte)) {
      out.append(text.substr(run_start, i - run_start));
      append_control_escape(out, byte);
      run_start = i + 1;
    }
  }
  out.append(text.substr(run_start));
}

void append_colored(std::string& out, std::string_view text, std::string_view code) {
  out.append(code);
  append_shown(out, text);
  out.append(kReset);
}

void append_highlighted(std::string& out, std::string_view text, std::string_view search, bool flag,
                        const HitMarks& marks) {
  if (!flag || search.empty()) {
    append_shown(out, text);
    return;
  }
  // Hits are found in the raw bytes, so a search for a control byte still
  // matches; only what is appended is escaped. A text without control bytes
  // (almost all) is checked for them once, not once for every piece.
  if (span_without(text, '\x7f', '\x7f') == text.size()) {
    append_highlighted_as_is(out, text, search, marks);
    return;
  }
  std::size_t offset = 0;
  for (std::size_t hit = text.find(search); hit != std::string_view::npos;
       hit = text.find(search, offset)) {
    append_shown(out, text.substr(offset, hit - offset));
    out.append(marks.open);
    append_shown(out, text.substr(hit, search.size()));
    out.append(marks.close);
    offset = hit + search.size();
  }
  append_shown(out, text.substr(offset));
}

// The hits are counted, then the line written into room made once: a text
// can hold a hit every few bytes, and an append for each piece costs more
// than the copy (a search for "a" over 100,000 branches took 1.044 times the
// instructions with an append a piece). A search of its own, sixteen places
// at a step by the first and last bytes, gained nothing over find: a million
// branches searched for "a" took 1.03 times the instructions with it, for
// "ã" 0.97.
void append_highlighted_as_is(std::string& out, std::string_view text, std::string_view search,
                              const HitMarks& marks) {
  if (search.size() == 1 && marks.open.size() + marks.close.size() < kHitPieceRoom) {
    append_byte_highlighted(out, text, search.front(), marks);
    return;
  }
  std::size_t hits = 0;
  for (std::size_t hit = text.find(search); hit != std::string_view::npos;
       hit = text.find(search, hit + search.size())) {
    ++hits;
  }
  std::size_t start = out.size();
  out.resize(start + text.size() + hits * (marks.open.size() + marks.close.size()));
  char* to = out.data() + start;
  std::size_t offset = 0;
  for (std::size_t hit = text.find(search); hit != std::string_view::npos;
       hit = text.find(search, offset)) {
    to = copy_piece(to, text.substr(offset, hit - offset));
    to = copy_piece(copy_piece(copy_piece(to, marks.open), search), marks.close);
    offset = hit + search.size();
  }
  copy_piece(to, text.substr(offset));
}

}  // namespace tilv
