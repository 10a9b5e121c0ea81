#pragma once
// Hosts and names in free text, as people type them into lists: "192.168.1.1 Router",
// "Router (192.168.1.1)", pieces separated by blanks, tabs or the Arabic comma, with the
// direction marks that Persian editors put around Latin runs.
#include <string>
#include <string_view>
#include <vector>

namespace zozuv {

// True when the trimmed text is a dotted quad of 1-3 digit numbers, an IPv4 or IPv6 address,
// or a name with a "." and without blanks made of letters, digits, ".", "-", ":" and "_".
bool looksHost(std::string_view text);

// The pieces of the text between blanks, tabs and Arabic commas (U+060C); empty pieces are
// left out, and each piece loses the marks of cleanCell at both ends.
std::vector<std::string> hostPieces(std::string_view text);

// A cell without the byte order mark, zero-width non-joiner, right-to-left and left-to-right
// marks (U+FEFF, U+200C, U+200F, U+200E) and white space at either end.
std::string cleanCell(std::string_view cell);

// "Router (192.168.1.1)": the name (trimmed) and the part in parentheses, when the trimmed text
// has that form; false otherwise.
bool splitNameAndHost(std::string_view text, std::string& name, std::string& host);

// The cell looks like a host, is a name with a host-like part in parentheses, or has a piece
// (hostPieces) that looks like a host.
bool cellHasHost(std::string_view cell);

// Persian letter forms for a name: Arabic yeh and alef maksura become Persian yeh, Arabic kaf
// becomes keheh.
std::string persianLetters(std::string_view name);

}  // namespace zozuv
