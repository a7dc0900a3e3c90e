// The listing of a loaded message base: one line per message, a summary per
// board and the text of single messages, for people (lines of code page 437
// text, as the base holds it, without line ends; display_text.h shows them)
// and for scripts (JSON).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "check/base_loader.h"
#include "run/json_writer.h"

namespace drovane::check {

// Which headers to list: all of them, or those on the given boards.
struct ListFilter {
  std::set<int> boards;
  bool Accepts(const HdrRecord& h) const { return boards.empty() || boards.count(h.Board) > 0; }
};

// The column heading and one line per header that the filter accepts.
std::vector<std::string> MessageLines(const LoadedBase& base, const ListFilter& filter);
void MessagesJson(const LoadedBase& base, const ListFilter& filter, JsonWriter& json);

// One line per board that has headers (boards outside 1 to 200 included),
// then the totals.
std::vector<std::string> BoardSummary(const LoadedBase& base, const ListFilter& filter);
void BoardSummaryJson(const LoadedBase& base, const ListFilter& filter, JsonWriter& json);

// The header fields and the text of every message in `base.texts`, the
// messages apart by an empty line; each line of a text is one line here.
std::vector<std::string> MessageTexts(const LoadedBase& base);
void MessageTextsJson(const LoadedBase& base, JsonWriter& json);

// The text of a message as lines: the records' strings joined, a carriage
// return (with or without a line feed after it) ending a line, each line
// ended by a line feed (a lone line feed of the text ends a line too).
std::string JoinText(const MessageText& text);

}  // namespace drovane::check
