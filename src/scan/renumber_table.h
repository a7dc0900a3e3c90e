// The renumbering table StorNewNum and the translation of old message
// numbers to new ones.
#pragma once

#include <cstdint>

#include "arrays/huge_array.h"

namespace drovane {

// One table entry, entry k for the k-th surviving header.
struct StorNewNumType {
  std::int16_t NewMsgNum;
  std::int16_t OldMsgNum;
  std::uint16_t StartRec;  // where the message's text starts in the new text file
};
static_assert(sizeof(StorNewNumType) == 6);

// Entries 1..LeftAfterPurge hold the survivors; element 0 is never used.
extern HugeArray StorNewNum;
// Number of surviving messages, set by the scan.
extern std::int32_t LeftAfterPurge;

// Creates StorNewNum with one element more than MSGHDR.BBS has records.
// A header file that cannot be opened prints "Unable to open header file"
// on the screen and fails with the open's error; a table that cannot be
// had prints "Unable to init main array" and fails with 203.
void InitNewArray();

// The new number for an old one, `OldNum` compared with the survivors' old
// numbers sign-extended. With ReplyLink (reply links): the new number of
// the survivor with exactly that old number, else 0. Without (a user's
// last-read pointer): the new number of the survivor with the greatest old
// number not above OldNum, else 0. Among survivors sharing an old number
// the first in header order counts. 0 always gives 0. The survivors need
// not ascend in the header file.
std::int32_t TranslateMsgNum(std::int32_t OldNum, bool ReplyLink);

// Forgets the search order built from the table; called when the scan
// has filled it anew. The order is built again on the next translation.
void ResetTranslation();

// Typed access to StorNewNum. An element that does not exist reads as the
// all-zero entry.
StorNewNumType RetEntry(std::int32_t k);
void SetEntry(std::int32_t k, const StorNewNumType& entry);

}  // namespace drovane
