// Helpers for the end-to-end tests of a pack: the files a run left, what a
// pack of a built base must leave, and the number translations it must use.
// The expectations are worked out from the base as built, independently of
// the tool's code: survivors are the live headers (no purge, no cross-links
// in these bases), texts keep their order, links follow exact numbers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/records.h"
#include "board_builder/base_files.h"
#include "board_builder/board_builder.h"
#include "support/directory_snapshot.h"
#include "support/run_binary.h"

namespace drovane::packtest {

namespace fx = drovane::fixture;
namespace fs = std::filesystem;

inline constexpr char kBulletText[] = "\xFE ";

// The records of a file of the message base directory; empty when absent.
template <class T>
std::vector<T> Records(const fx::Layout& layout, std::string_view name) {
  const auto path = fx::FindFile(layout.msg_dir, name);
  return path ? fx::ReadRecords<T>(*path) : std::vector<T>{};
}

inline bool Exists(const fx::Layout& layout, std::string_view name) {
  return fx::FindFile(layout.msg_dir, name).has_value();
}

inline bool IsLive(const HdrRecord& h) {
  return !h.IsDeleted() && h.Board >= 1 && h.Board <= kBoardCount && h.NumRecs >= 1;
}

struct Survivor {
  std::size_t index;  // in the headers as built
  std::int16_t old_num;
  std::int16_t new_num;
};

inline std::vector<Survivor> Survivors(const std::vector<HdrRecord>& headers, bool renumber) {
  std::vector<Survivor> out;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (!IsLive(headers[i])) continue;
    const auto k = static_cast<std::int16_t>(out.size() + 1);
    out.push_back({i, headers[i].MsgNum, renumber ? k : headers[i].MsgNum.Get()});
  }
  return out;
}

// A reply link: the new number of the first survivor with exactly that old
// number, else 0.
inline std::int16_t LinkAfter(const std::vector<Survivor>& survivors, std::int16_t old_num) {
  if (old_num == 0) return 0;
  for (const Survivor& s : survivors) {
    if (s.old_num == old_num) return s.new_num;
  }
  return 0;
}

// A last-read pointer: the new number of the survivor with the greatest old
// number not above it (the first in header order among equals), else 0.
inline std::uint16_t PointerAfter(const std::vector<Survivor>& survivors, std::uint16_t old_num) {
  if (old_num == 0) return 0;
  const Survivor* best = nullptr;
  for (const Survivor& s : survivors) {
    if (s.old_num <= old_num && (best == nullptr || s.old_num > best->old_num)) best = &s;
  }
  return best == nullptr ? 0 : static_cast<std::uint16_t>(best->new_num);
}

// What a pack of `before` leaves in MSGHDR.BBS and MSGTXT.BBS.
struct PackedBase {
  std::vector<HdrRecord> headers;
  std::vector<MsgTxtRecord> texts;
};

inline PackedBase ExpectedPack(const fx::Layout& before, bool renumber) {
  const std::vector<Survivor> survivors = Survivors(before.headers, renumber);
  std::vector<bool> kept(before.texts.size(), false);
  for (const Survivor& s : survivors) {
    const HdrRecord& h = before.headers[s.index];
    for (int r = 0; r < h.NumRecs; ++r) kept.at(static_cast<std::size_t>(h.StartRec + r)) = true;
  }
  PackedBase out;
  for (std::size_t t = 0; t < kept.size(); ++t) {
    if (kept[t]) out.texts.push_back(before.texts[t]);
  }
  for (const Survivor& s : survivors) {
    HdrRecord h = before.headers[s.index];
    h.MsgNum = s.new_num;
    h.StartRec = static_cast<std::uint16_t>(std::count(kept.begin(), kept.begin() + h.StartRec, true));
    h.ReplyTo = LinkAfter(survivors, h.ReplyTo);
    h.SeeAlsoNum = LinkAfter(survivors, h.SeeAlsoNum);
    out.headers.push_back(h);
  }
  return out;
}

// Compares records byte for byte, naming the first record that differs.
template <class T>
::testing::AssertionResult SameRecords(const std::vector<T>& actual, const std::vector<T>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << actual.size() << " records, expected " << expected.size();
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (!fx::SameBytes(actual[i], expected[i])) return ::testing::AssertionFailure() << "record " << i << " differs";
  }
  return ::testing::AssertionSuccess();
}

// The files of `base` after a pack of it as built: headers, texts, and the
// index, name and summary files derived from the new headers. `renumber` as
// the run did.
inline void ExpectPackedBase(const fx::Layout& base, bool renumber) {
  const fx::Layout& after = base;
  const PackedBase expected = ExpectedPack(base, renumber);
  const auto headers = Records<HdrRecord>(after, names::kMsgHdr);
  EXPECT_TRUE(SameRecords(headers, expected.headers)) << "MSGHDR.BBS";
  EXPECT_TRUE(SameRecords(Records<MsgTxtRecord>(after, names::kMsgTxt), expected.texts)) << "MSGTXT.BBS";
  const fx::IndexFiles index = fx::ExpectedIndex(expected.headers);
  EXPECT_TRUE(SameRecords(Records<IdxRecord>(after, names::kMsgIdx), index.idx)) << "MSGIDX.BBS";
  EXPECT_EQ(fx::Texts(Records<MsgToIdxRecord>(after, names::kMsgToIdx)), fx::Texts(index.to_idx)) << "MSGTOIDX.BBS";
  const auto info = Records<InfoRecord>(after, names::kMsgInfo);
  ASSERT_EQ(info.size(), 1u) << "MSGINFO.BBS";
  InfoRecord want = index.info;
  if (renumber) {
    want.LowMsg = 1;
    want.HighMsg = static_cast<std::int16_t>(expected.headers.size());
  }
  EXPECT_TRUE(fx::SameBytes(info[0], want)) << "MSGINFO.BBS: LowMsg " << info[0].LowMsg << " HighMsg "
                                            << info[0].HighMsg << " TotalActive " << info[0].TotalActive;
}

// The lines of a text with CR LF line ends (the last one may lack it).
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The texts of the log lines, without their "> date time  " prefix.
inline std::vector<std::string> LogTexts(const fx::Layout& layout) {
  std::vector<std::string> texts;
  const auto path = layout.WorkFile(names::kLog);
  if (!fs::exists(path)) return texts;
  const auto bytes = fx::ReadBytes(path);
  for (const std::string& line : Lines(std::string(bytes.begin(), bytes.end()))) {
    // "> date time  text": the text follows the first two blanks in a row.
    const auto gap = line.find("  ", 2);
    if (line.rfind("> ", 0) == 0 && gap != std::string::npos) texts.push_back(line.substr(gap + 2));
  }
  return texts;
}

inline bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline bool HasTmpFiles(const fx::Layout& layout) { return !fx::TmpFilesIn(layout.msg_dir).empty(); }

}  // namespace drovane::packtest
