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
void InitNewArray();

// The new number for an old one. With ReplyLink (reply links): the new
// number of the survivor with exactly that old number, else 0. Without (a
// user's last-read pointer): the new number of the survivor with the
// greatest old number not above OldNum, else 0. 0 always gives 0.
std::int32_t TranslateMsgNum(std::int32_t OldNum, bool ReplyLink);

// Forgets the search order built from the table; called when the scan
// has filled it anew.
void ResetTranslation();

// Typed access to StorNewNum.
StorNewNumType RetEntry(std::int32_t k);
void SetEntry(std::int32_t k, const StorNewNumType& entry);

}  // namespace drovane
