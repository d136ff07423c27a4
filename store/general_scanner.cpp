#include "store/general_scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/byte_scan.h"
#include "base/system.h"
#include "store/escape.h"
#include "store/general_scanner_seam.h"

namespace tilv {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The white space of \s for single bytes: space, tab, line feed, vertical
// tab, form feed, carriage return.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::size_t skip_spaces(std::string_view text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) {
    ++at;
  }
  return at;
}

// Matches `literal` at `at`; returns the position after it, or kNone.
std::size_t expect(std::string_view text, std::size_t at, std::string_view literal) {
  return at != kNone && text.substr(at).starts_with(literal) ? at + literal.size() : kNone;
}

// `\s*` then `literal`, from `at` (which may already be kNone, so that a
// run of these reads as the pattern does, stopping at the first miss).
std::size_t expect_after_spaces(std::string_view text, std::size_t at, std::string_view literal) {
  return at == kNone ? kNone : expect(text, skip_spaces(text, at), literal);
}

// `\s*` `key` `\s*:\s*"` from `at`: where the quoted value starts, or kNone.
std::size_t value_start(std::string_view text, std::size_t at, std::string_view key) {
  at = expect_after_spaces(text, at, key);
  at = expect_after_spaces(text, at, ":");
  return expect_after_spaces(text, at, "\"");
}

std::size_t find_byte(std::string_view text, std::size_t from, char byte) {
  return std::min(text.find(byte, from), text.size());
}

// `\\.`: a backslash followed by a byte that "." accepts.
bool pair_at(std::string_view text, std::size_t at) {
  return at + 1 < text.size() && text[at] == '\\' && text[at + 1] != '\n' && text[at + 1] != '\r';
}

// The first quote or backslash at or after `at`: a value is scanned once,
// however long, sixteen bytes at a step. Control bytes are plain here, as
// "[^\"]" takes them.
std::size_t find_quote_or_backslash(std::string_view text, std::size_t at) {
  return at + span_without<Controls::pass>(text.substr(at), '"', '\\');
}

// Where the string loop stops when it takes the first alternative whenever
// it can: the first quote that it does not step over as part of a pair, or
// the end of the text. A backtracking matcher tries this end first.
// `plain` tells whether the bytes before it hold no backslash.
std::size_t greedy_end(std::string_view text, std::size_t at, bool& plain) {
  plain = true;
  for (;;) {
    at = find_quote_or_backslash(text, at);
    if (at == text.size() || text[at] == '"') {
      return at;
    }
    plain = false;
    at = pair_at(text, at) ? at + 2 : at + 1;
  }
}

// The last position that any way of reading the loop can reach: a quote can
// only be passed as the second byte of a pair, so the loop never gets beyond
// the first quote that is not preceded by a backslash inside it.
std::size_t reach_end(std::string_view text, std::size_t at) {
  for (std::size_t from = at;;) {
    std::size_t quote = find_byte(text, from, '"');
    if (quote == text.size() || quote == at || text[quote - 1] != '\\') {
      return quote;
    }
    from = quote + 1;
  }
}

struct Bits {
  std::vector<std::uint64_t>& words;
  bool test(std::size_t i) const { return (words[i >> 6] >> (i & 63)) & 1u; }
  void set(std::size_t i) { words[i >> 6] |= std::uint64_t{1} << (i & 63); }
  void clear(std::size_t i) { words[i >> 6] &= ~(std::uint64_t{1} << (i & 63)); }
};

// The string loop `(?:\\.|[^"])*` from `at`, followed by the closing quote
// and whatever `accept` checks after it. Returns the position of the closing
// quote of the first reading that a backtracking matcher would accept, or
// kNone. Ends are only ever quotes, and a quote has no way on, so the order
// in which ends are tried is the order in which a depth-first walk (pair
// first, then one byte) first reaches them; a position reached again has
// already failed. The walk's path is kept as one bit per step (pair or
// single), which is all that backtracking needs.
template <typename Accept>
std::size_t match_body(std::string_view text, std::size_t at, ScanScratch::Body& body, bool& plain,
                       Accept accept) {
  std::size_t first = greedy_end(text, at, plain);
  if (first < text.size() && accept(first)) {
    return first;
  }
  plain = false;
  std::size_t last = reach_end(text, at);
  std::size_t words = (last - at + 1) / 64 + 1;
  body.seen.assign(words, 0);
  body.path.assign(words, 0);
  Bits seen{body.seen};
  Bits path{body.path};
  std::size_t depth = 0;
  std::size_t p = at;
  seen.set(0);
  for (;;) {
    for (;;) {  // go forward, pair first
      if (pair_at(text, p) && !seen.test(p + 2 - at)) {
        seen.set(p + 2 - at);
        path.set(depth++);
        p += 2;
      } else if (p < text.size() && text[p] != '"' && !seen.test(p + 1 - at)) {
        seen.set(p + 1 - at);
        path.clear(depth++);
        p += 1;
      } else {
        break;
      }
    }
    if (p < text.size() && text[p] == '"' && p != first && accept(p)) {
      return p;
    }
    for (;;) {  // back up to the last pair whose single-byte reading is untried
      if (depth == 0) {
        return kNone;
      }
      bool was_pair = path.test(--depth);
      p -= was_pair ? 2 : 1;
      if (was_pair && !seen.test(p + 1 - at)) {
        seen.set(p + 1 - at);
        path.clear(depth++);
        p += 1;
        break;
      }
      // A position with a way on is no quote, so ending there fails.
    }
  }
}

// The rest of the branch pattern after the first capture, from its closing
// quote at `quote`: fills the second capture and the end when it matches.
bool branch_rest(std::string_view text, std::size_t quote, ScanScratch& scratch,
                 BranchMatch& match) {
  std::size_t at = value_start(text, expect_after_spaces(text, quote + 1, ","), "\"nome\"");
  if (at == kNone) {
    return false;
  }
  std::size_t end = 0;
  std::size_t close = match_body(text, at, scratch.inner, match.text_plain, [&](std::size_t q) {
    std::size_t after = skip_spaces(text, q + 1);
    if (after < text.size() && text[after] == '}') {
      end = after + 1;
      return true;
    }
    return false;
  });
  if (close == kNone) {
    return false;
  }
  match.text = {at, close};
  match.end = end;
  return true;
}

}  // namespace

bool branch_at(std::string_view text, std::size_t brace, ScanScratch& scratch, BranchMatch& match) {
  std::size_t at = value_start(text, brace + 1, "\"id\"");
  if (at == kNone) {
    return false;
  }
  std::size_t close = match_body(text, at, scratch.outer, match.id_plain, [&](std::size_t q) {
    return branch_rest(text, q, scratch, match);
  });
  if (close == kNone) {
    return false;
  }
  match.id = {at, close};
  return true;
}

bool find_collapsed_array(std::string_view text, Span& inside) {
  constexpr std::string_view kKey = "\"recolhidos\"";
  for (std::size_t from = 0;;) {
    // memmem skips ahead on the whole key; a search for its first byte would
    // stop at every quote of the file.
    const void* found = memmem(text.data() + from, text.size() - from, kKey.data(), kKey.size());
    if (found == nullptr) {
      return false;
    }
    std::size_t key = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t at = expect_after_spaces(text, key + kKey.size(), ":");
    at = expect_after_spaces(text, at, "[");
    if (at != kNone) {
      // The capture runs to the first "]"; without one no later start can
      // match either.
      std::size_t close = find_byte(text, at, ']');
      if (close == text.size()) {
        return false;
      }
      inside = {at, close};
      return true;
    }
    from = key + 1;
  }
}

bool find_quoted(std::string_view text, std::size_t from, ScanScratch& scratch, Span& body,
                 std::size_t& end) {
  for (std::size_t at = from;; ++at) {
    at = find_byte(text, at, '"');
    if (at == text.size()) {
      return false;
    }
    bool plain = false;
    std::size_t close =
        match_body(text, at + 1, scratch.outer, plain, [](std::size_t) { return true; });
    if (close != kNone) {
      body = {at + 1, close};
      end = close + 1;
      return true;
    }
  }
}

namespace {

// A capture as a node's text: borrowed from the file when it holds no
// escape, else decoded through `scratch` into the arena.
Text text_of(std::string_view text, Span span, bool plain, std::string& scratch, TextArena& arena) {
  std::string_view raw = text.substr(span.begin, span.end - span.begin);
  if (plain || std::memchr(raw.data(), '\\', raw.size()) == nullptr) {
    return arena.refer(raw);
  }
  scratch.clear();
  append_unescaped(scratch, raw);
  return arena.copy(scratch);
}

CollapsedList read_collapsed(std::string_view text, bool& array_found) {
  CollapsedList collapsed;
  Span inside;
  array_found = find_collapsed_array(text, inside);
  if (!array_found) {
    return collapsed;
  }
  std::string_view array = text.substr(inside.begin, inside.end - inside.begin);
  ScanScratch scratch;
  Span body;
  for (std::size_t at = 0; find_quoted(array, at, scratch, body, at);) {
    std::string_view raw = array.substr(body.begin, body.end - body.begin);
    collapsed.push_back(json_unescape(raw));
  }
  return collapsed;
}

// Every branch has a "{" of its own, so counting them bounds the list from
// above without a second scan; the shortest branch object is 19 bytes, which
// bounds it for a file of nothing but braces.
std::size_t branch_estimate(std::string_view text) {
  std::size_t braces = count_bytes(text.data(), text.data() + text.size(), '{');
  return std::min(braces, text.size() / 19 + 1);
}

// Where a "{" between branch matches stands as JSON lexes the text: inside a
// string it is a byte of a text, not an object. The state is carried from
// one "{" to the next, so every byte between matches is read once; a match
// ends outside any string.
struct GapLexer {
  std::size_t pos = 0;
  bool in_string = false;
  bool escaped = false;
};

void lex_until(std::string_view text, std::size_t to, GapLexer& lexer) {
  for (; lexer.pos < to; ++lexer.pos) {
    char byte = text[lexer.pos];
    if (!lexer.in_string) {
      lexer.in_string = byte == '"';
    } else if (lexer.escaped) {
      lexer.escaped = false;
    } else {
      lexer.escaped = byte == '\\';
      lexer.in_string = byte != '"';
    }
  }
}

// Every "{" outside a string at which no match starts is counted as
// skipped, except the first "{" outside a string, which opens the document
// itself; `first_skipped` is where the first one counted stands.
NodeList read_branches(std::string_view text, TextArena& arena, std::size_t& skipped,
                       std::size_t& first_skipped) {
  NodeList nodes;
  nodes.reserve(branch_estimate(text));
  prefer_huge_pages(nodes.data(), nodes.capacity() * sizeof(Node));
  ScanScratch scratch;
  BranchMatch match;
  std::string decoded;
  GapLexer lexer;
  bool document_opened = false;
  skipped = 0;
  for (std::size_t at = find_byte(text, 0, '{'); at < text.size(); at = find_byte(text, at, '{')) {
    lex_until(text, at, lexer);
    bool an_object = !lexer.in_string;
    if (!branch_at(text, at, scratch, match)) {
      if (an_object && document_opened && skipped++ == 0) {
        first_skipped = at;
      }
      document_opened = document_opened || an_object;
      ++at;
      continue;
    }
    document_opened = document_opened || an_object;
    nodes.push_back(Node{text_of(text, match.id, match.id_plain, decoded, arena),
                         text_of(text, match.text, match.text_plain, decoded, arena)});
    at = match.end;
    lexer = GapLexer{at};
  }
  return nodes;
}

// Lines are counted only for a note that names one, so that a file with
// nothing skipped pays nothing for it.
std::size_t line_at(std::string_view text, std::size_t at) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
}

bool holds_quoted_key(std::string_view text, std::string_view key) {
  return memmem(text.data(), text.size(), key.data(), key.size()) != nullptr;
}

}  // namespace

bool is_blank_tree_text(std::string_view text) {
  std::size_t at = skip_spaces(text, 0);
  if (at < text.size() && text[at] == '{') {
    at = skip_spaces(text, at + 1);
    if (at == text.size() || text[at] != '}') {
      return false;
    }
    at = skip_spaces(text, at + 1);
  }
  return at == text.size();
}

void scan_tree_text(std::string_view text, TextArena& arena, NodeList& nodes,
                    CollapsedList& collapsed, ScanNotes& notes) {
  bool array_found = false;
  collapsed = read_collapsed(text, array_found);
  std::size_t first_skipped = 0;
  nodes = read_branches(text, arena, notes.skipped_objects, first_skipped);
  notes.first_skipped_line = notes.skipped_objects > 0 ? line_at(text, first_skipped) : 0;
  notes.galhos_key = holds_quoted_key(text, "\"galhos\"");
  // The array's match begins with the key, which usually stands near the end
  // of a tree: no second search through the whole file for it.
  notes.recolhidos_key = array_found || holds_quoted_key(text, "\"recolhidos\"");
  notes.blank = is_blank_tree_text(text);
}

}  // namespace tilv
