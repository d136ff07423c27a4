#pragma once

// The fixed text around the values of a tree file, in the order the writer
// puts it down. The writer (store/document.cpp) spells the file with these
// and the saved-layout reader (store/saved_layout_reader.cpp) accepts
// exactly them, so the two cannot drift apart; the reader takes a file for
// the writer's own by its brand.
//
//   {kHead}<marca>{kAfterMarca}<nome>{kAfterName}
//   {kBranchOpen}<id>{kBranchMiddle}<nome>{kBranchClose}{kMore or kLast}   one per branch
//   {kBetween}
//   {kEntryOpen}<id>{kEntryClose}{kMore or kLast}                          one per collapsed id
//   {kTail}

#include <string_view>

namespace tilv::layout {

// The brand written under "marca".
inline constexpr std::string_view kMarca = "tilvor";

inline constexpr std::string_view kHead = "{\n  \"marca\": \"";
inline constexpr std::string_view kAfterMarca = "\",\n  \"nome\": \"";
inline constexpr std::string_view kAfterName = "\",\n  \"galhos\": [\n";
inline constexpr std::string_view kBranchOpen = "    { \"id\": \"";
inline constexpr std::string_view kBranchMiddle = "\", \"nome\": \"";
inline constexpr std::string_view kBranchClose = "\" }";
inline constexpr std::string_view kBetween = "  ],\n  \"recolhidos\": [\n";
inline constexpr std::string_view kEntryOpen = "    \"";
inline constexpr std::string_view kEntryClose = "\"";
inline constexpr std::string_view kTail = "  ]\n}\n";
// What ends a line of a list: a comma when another line of the list follows.
inline constexpr std::string_view kMore = ",\n";
inline constexpr std::string_view kLast = "\n";

}  // namespace tilv::layout
