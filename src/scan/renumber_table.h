// The renumbering table (RenumberTable, pack_run.h) and the translation of
// old message numbers to new ones.
#pragma once

#include <cstdint>

#include "run/pack_run.h"

namespace drovane {

// Creates the pack's renumbering table with one element more than
// MSGHDR.BBS has records. A header file that cannot be opened prints
// "Unable to open header file" on the screen and fails with the open's
// error; a table that cannot be had prints "Unable to init main array" and
// fails with 203.
void CreateRenumberTable(PackRun& pack);

// The new number for an old one, `old_num` compared with the survivors' old
// numbers sign-extended. With reply_link (reply links): the new number of
// the survivor with exactly that old number, else 0. Without (a user's
// last-read pointer): the new number of the survivor with the greatest old
// number not above old_num, else 0. Among survivors sharing an old number
// the first in header order counts. 0 always gives 0. The survivors need
// not ascend in the header file.
std::int32_t TranslateMsgNum(RenumberTable& table, std::int32_t old_num, bool reply_link);

// Forgets the search order built from the table; called when the scan
// has filled it anew. The order is built again on the next translation.
void ResetTranslation(RenumberTable& table);

// Typed access to the entries. An element that does not exist reads as the
// all-zero entry.
StorNewNumType GetEntry(RenumberTable& table, std::int32_t k);
void SetEntry(RenumberTable& table, std::int32_t k, const StorNewNumType& entry);

}  // namespace drovane
