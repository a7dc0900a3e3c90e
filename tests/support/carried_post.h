// A post the board appended to a base that a write-in-place pack was working
// on, and what the base must be once the pack carried it over: the packed
// base with the post added as if the board had posted it there, the bytes
// the board wrote kept except the fields the pack sets.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/records.h"
#include "board_builder/base_files.h"
#include "board_builder/board_builder.h"
#include "support/directory_snapshot.h"

namespace drovane::fixture {

// A message the board posts around a pack: today's, so that no rule of the
// pack drops it.
inline Message TodaysPost(std::string subject, std::vector<std::string> text) {
  Message post;
  post.board = 2;
  post.from = "Late Poster";
  post.to = "Sysop";
  post.subject = std::move(subject);
  post.date = PostDateDaysAgo(0, Today());
  post.text = std::move(text);
  return post;
}

// The records of one post as the board wrote them.
struct WrittenPost {
  HdrRecord header{};
  std::vector<std::uint8_t> text;  // its text records, whole
};

// Posts `message` as AppendPost does and returns what it wrote.
inline WrittenPost PostAndKeep(const Layout& board, const Message& message) {
  AppendPost(board, message);
  WrittenPost post;
  const std::vector<std::uint8_t> headers = ReadBytes(board.MsgFile("MSGHDR.BBS"));
  std::memcpy(&post.header, headers.data() + headers.size() - sizeof post.header, sizeof post.header);
  const std::vector<std::uint8_t> texts = ReadBytes(board.MsgFile("MSGTXT.BBS"));
  const std::size_t bytes = static_cast<std::size_t>(post.header.NumRecs.Get()) * sizeof(MsgTxtRecord);
  post.text.assign(texts.end() - static_cast<std::ptrdiff_t>(bytes), texts.end());
  return post;
}

// Empty when `got` is `posted` (the packed base on which the board posted
// the same message) with the post's own records as the board wrote them in
// `post`: its header with the number, text start and reply links of the
// packed base's post, its text records byte for byte, its addressee record
// by its text (the pack writes the index files anew, with tails of its
// own). Else what differs, as SnapshotDifference says it.
inline std::string CarriedPostDifference(const DirectorySnapshot& got, const DirectorySnapshot& posted,
                                         const WrittenPost& post) {
  DirectorySnapshot want = posted;
  std::vector<std::uint8_t>& headers = want["MSGHDR.BBS"].bytes;
  HdrRecord on_packed{};
  std::memcpy(&on_packed, headers.data() + headers.size() - sizeof on_packed, sizeof on_packed);
  HdrRecord carried = post.header;
  carried.MsgNum = on_packed.MsgNum;
  carried.StartRec = on_packed.StartRec;
  carried.ReplyTo = on_packed.ReplyTo;
  carried.SeeAlsoNum = on_packed.SeeAlsoNum;
  std::memcpy(headers.data() + headers.size() - sizeof carried, &carried, sizeof carried);

  std::vector<std::uint8_t>& texts = want["MSGTXT.BBS"].bytes;
  if (texts.size() < post.text.size()) return " the packed base holds no text of the post;";
  std::memcpy(texts.data() + texts.size() - post.text.size(), post.text.data(), post.text.size());

  std::string difference;
  const auto to_idx = got.find("MSGTOIDX.BBS");
  std::vector<std::uint8_t>& want_to = want["MSGTOIDX.BBS"].bytes;
  if (to_idx != got.end() && to_idx->second.bytes.size() == want_to.size() && want_to.size() >= kToIdxSize) {
    const std::size_t last = want_to.size() - kToIdxSize;
    MsgToIdxRecord got_record{};
    MsgToIdxRecord want_record{};
    std::memcpy(&got_record, to_idx->second.bytes.data() + last, sizeof got_record);
    std::memcpy(&want_record, want_to.data() + last, sizeof want_record);
    if (Text(got_record) != Text(want_record)) {
      difference +=
          " the post's MSGTOIDX.BBS record reads \"" + Text(got_record) + "\", want \"" + Text(want_record) + "\";";
    }
    std::memcpy(want_to.data() + last, &got_record, sizeof got_record);
  }
  return difference + SnapshotDifference(got, want);
}

}  // namespace drovane::fixture
