// The messages of a base in forms other programs read: an mbox (the mboxrd
// form) for mail readers and archives, or JSON Lines for scripts.
//
// An export writes a selection of header records, so that any source of
// headers (the live messages of a base, or another list of records) goes
// through the same forms. The texts are those the loader read for it.
//
// mbox: each message is a "From " line, a header in the form mail uses, an
// empty line, the text and an empty line. Every name is on an address of
// its own board, board-N@drovane.invalid, which the envelope line uses too.
// Text is UTF-8 from code page 437, line ends become line feeds, a text
// gets a final one, and the control bytes other than tab show as the
// glyphs code page 437 has for them (NUL as a space), as the listing shows
// them. A body line that starts with any number of '>' and "From " gets
// one more '>'. A header text that is not plain ASCII, or holds "=?", is
// written as base64 encoded-words of UTF-8.
//
// Dates: PostDate is read by the purge's own rule (two-digit years 80 to
// 99 are 19yy, the others 20yy) and PostTime as hh:mm, in the zone -0000,
// which says that the zone of the board's local time is not known. A
// header whose date cannot be read has no Date field and the envelope
// line's date is the start of 1970; a time that cannot be read is 00:00.
//
// JSON Lines: one object per message, opened as every JSON document of the
// tool is ("format", "command", "base"), then every field of the header by
// its record name, the date as ISO 8601 local time, the
// header's record number, the board's name and the text.
//
// A message a pack dropped (from the kept base's manifest) also carries
// its reason: the header X-Drovane-Reason, the field "reason".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "check/base_loader.h"

namespace drovane::check {

enum class ExportForm { kMbox, kJsonLines };

// The records of every live header (one a pack keeps as a message: not
// deleted, on a valid board, with text), on `board` alone when given, in
// header order.
HeaderSelection LiveMessages(const std::vector<HdrRecord>& headers, std::optional<int> board);

// One message in `form`: for mbox its whole entry, for JSON Lines its line.
// `text.header` is its record in `base.headers`; `base.board_names` is
// used when loaded. `base_dir` is the base directory as the other commands'
// documents give it; `reason`, when not empty, is why a pack dropped it.
std::string ExportedMessage(const LoadedBase& base, const std::string& base_dir, const MessageText& text,
                            ExportForm form, std::string_view reason = {});

}  // namespace drovane::check
