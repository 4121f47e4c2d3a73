#pragma once
// Reading winget's fixed-width table output (search, upgrade) in English or Korean.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tovak::apps {

// One table row: column key ("name", "id", "version", "available", "source",
// "match" or a key made from the header) to trimmed cell text.
using WingetRow = std::map<std::string, std::string>;

// The rows of every table in `text`, in line order. A table is a header line
// above a line of 15 or more dashes; cells are cut where the header's columns
// start on the terminal (East Asian wide characters take two columns, terminal
// escape sequences none, and each byte that is not UTF-8 one, as a U+FFFD). A
// row fits its table's columns, so blank lines, summaries, notices and spinner
// residue between the rows are passed over; it may run past the line of dashes.
// A text without such a table gives no rows.
std::vector<WingetRow> parse_winget_table(std::string_view text);

}  // namespace tovak::apps
