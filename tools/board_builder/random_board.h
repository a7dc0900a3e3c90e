// Seeded random message bases for the property tests and the sample board
// maker: numbered with the gaps of earlier packs, with deleted, received,
// expired, surplus, cross-linked and badly formed messages, texts partly out
// of header order, free text records, reply chains and users whose pointers
// lie on, between and beyond the messages.
//
// The same seed and options give the same description on every host (the
// generator and its range reduction are our own, not the library's
// distributions). Dates count back from `today`, so fix it for a base that
// must not change from one day to the next.
#pragma once

#include <cstdint>
#include <optional>

#include "board_builder/board_builder.h"
#include "board_builder/post_date.h"

namespace drovane::fixture {

struct RandomOptions {
  int messages = 100;    // headers, at most 32767
  int text_records = 0;  // the exact size of MSGTXT.BBS (at most 65535), or 0 for about three per message
  int boards = 5;        // messages lie on boards 1 to this (at most 200)
  int users = 8;
  bool past_renumber_threshold = false;  // the last number above kAutoRenumberAbove
  std::optional<Date> today{};

  // Shares in percent of the messages.
  int deleted_pct = 10;
  int received_pct = 25;
  int expired_pct = 15;      // older than their board's KillOld (or KillRcvd, when received)
  int cross_linked_pct = 3;  // text that overlaps an earlier message's text
  int out_of_order_pct = 5;  // text swapped with the next message's in MSGTXT.BBS
  int bad_header_pct = 2;    // board 0 or above 200, or NumRecs below 1
  int reply_pct = 30;
  int dangling_reply_pct = 5;    // of the replies: to a number that is not in the base
  int free_text_pct = 5;         // unclaimed text records in front of a message's text
  int odd_date_pct = 2;          // a PostDate that is short or not a date
  int keep_cnt_boards_pct = 50;  // boards whose KeepCnt is below their live count
};

// Throws std::invalid_argument for options the files cannot hold.
Description RandomBoard(std::uint64_t seed, const RandomOptions& options = {});

}  // namespace drovane::fixture
