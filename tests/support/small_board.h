// A small board that a pack changes throughout: 31 messages on four boards,
// every fifth deleted, texts of one to three records, reply chains, and 27
// users whose pointers move when the pack renumbers.
#pragma once

#include <cstdint>

#include "base/records.h"
#include "board_builder/board_builder.h"

namespace drovane::fixture {

inline Description SmallBoard() {
  Description d;
  for (int i = 0; i < 31; ++i) {
    Message m{.num = 300 + i, .board = 1 + i % 4, .text_records = 1 + i % 3};
    if (i % 5 == 2) m.attr = kAttrDeleted;
    m.reply_to = i > 3 ? 300 + i - 3 : 0;
    d.messages.push_back(m);
  }
  for (int u = 0; u < 27; ++u) {
    d.users.push_back({.high_msg_read = static_cast<std::uint16_t>(300 + u), .last_read = {{1, 302}, {4, 330}}});
  }
  return d;
}

}  // namespace drovane::fixture
