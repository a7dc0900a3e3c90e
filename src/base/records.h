// Records and constants of the message base and its side files.
//
// These layouts are shared with the board software, which reads the files
// again after every run: each struct below is the exact byte image of one
// record, with its size and field offsets asserted at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/le.h"

namespace drovane {

// Number of boards; valid Board values are 1 to kBoardCount.
inline constexpr int kBoardCount = 200;
// Header records read or written per block.
inline constexpr int kHeadersPerBlock = 25;
// Header records the passes over the whole header file read at a time,
// each read straight into their block: about 128 KiB, so that a pass costs
// few system calls and no copy through a read-ahead.
inline constexpr int kHeadersPerRead = 128 * 1024 / 187;
// User records (and last-read records) per block.
inline constexpr int kUsersPerBlock = 25;
// Highest message number above which a pack renumbers even without -R.
inline constexpr int kAutoRenumberAbove = 25000;

// A board number that names a board of MSGCFG.DAT.
inline constexpr bool IsValidBoard(int board) { return board >= 1 && board <= kBoardCount; }

// A pack renumbers even without -R when the last header of MSGHDR.BBS (the
// one the board wrote last) is numbered above kAutoRenumberAbove. The number is
// read as unsigned 16-bit, so a negative one counts as its unsigned value;
// an empty header file counts as number 0.
inline constexpr bool CallsForRenumbering(std::int16_t last_header_number) {
  return static_cast<std::uint16_t>(last_header_number) > kAutoRenumberAbove;
}

// Bits of HdrRecord::MsgAttr that the program tests or sets.
inline constexpr std::uint8_t kAttrDeleted = 0x01;
inline constexpr std::uint8_t kAttrReceived = 0x10;

// The name record shown for a received message.
inline constexpr char kReceivedName[] = "* Received *";

// One message header of MSGHDR.BBS.
struct HdrRecord {
  LeInt16 MsgNum;
  LeInt16 ReplyTo;
  LeInt16 SeeAlsoNum;
  LeInt16 TRead;
  LeWord16 StartRec;
  LeInt16 NumRecs;
  LeInt16 DestNet;
  LeInt16 DestNode;
  LeInt16 OrigNet;
  LeInt16 OrigNode;
  std::uint8_t DestZone;
  std::uint8_t OrigZone;
  LeInt16 Cost;
  std::uint8_t MsgAttr;
  std::uint8_t NetAttr;
  std::uint8_t Board;
  LenString<5> PostTime;
  LenString<8> PostDate;
  LenString<35> WhoTo;
  LenString<35> WhoFrom;
  LenString<72> Subj;

  bool IsDeleted() const { return (MsgAttr & kAttrDeleted) != 0; }
  bool IsReceived() const { return (MsgAttr & kAttrReceived) != 0; }
  // The name its MSGTOIDX.BBS record holds: the addressee, or
  // kReceivedName once the message was received.
  std::string_view IndexedName() const { return IsReceived() ? std::string_view(kReceivedName) : WhoTo.View(); }
  void MarkDeleted() { MsgAttr = static_cast<std::uint8_t>(MsgAttr | kAttrDeleted); }
  // A message of the base: not marked deleted, on a valid board, with at
  // least one text record. Every other header is dropped by a pack and
  // counts for nothing in the index files.
  bool IsLive() const { return !IsDeleted() && IsValidBoard(Board) && NumRecs >= 1; }
};

// One record of MSGTXT.BBS: a string of up to 255 characters, copied whole.
using MsgTxtRecord = LenString<255>;

// One record of MSGIDX.BBS, aligned with the header of the same position.
struct IdxRecord {
  LeInt16 MsgNum;
  std::uint8_t Board;
};

// One record of MSGTOIDX.BBS: the addressee, or "* Received *".
using MsgToIdxRecord = LenString<35>;

// The single record of MSGINFO.BBS. ActiveMsgs[b - 1] counts board b.
struct InfoRecord {
  LeInt16 LowMsg;
  LeInt16 HighMsg;
  LeInt16 TotalActive;
  LeInt16 ActiveMsgs[kBoardCount];
};

struct FlagType {
  std::uint8_t Bits[4];
};

struct SecurityRecord {
  LeWord16 Security;
  FlagType Flags;
};

// One record of MSGCFG.DAT; board b is record b - 1.
struct BoardRecord {
  LenString<40> Name;
  std::uint8_t Typ;
  std::uint8_t Kinds;
  std::uint8_t Combined;
  std::uint8_t Aliases;
  std::uint8_t Aka;
  LenString<58> OriginLine;
  std::uint8_t AllowDelete;
  LeWord16 KeepCnt;
  LeWord16 KillRcvd;
  LeWord16 KillOld;
  SecurityRecord ReadSec;
  SecurityRecord WriteSec;
  SecurityRecord TemplateSec;
  SecurityRecord SysopSec;
  LeInt16 FileArea;
  std::uint8_t Group;
  std::uint8_t Spare[9];
};

// The first record of MORVACFG.DAT. Only MsgPath is interpreted; the bytes
// around it are kept as opaque blocks.
struct ConfigRecord {
  std::uint8_t Before[822];
  LenString<66> MsgPath;
  std::uint8_t After[2084 - 822 - 67];
};

// One record of LASTREAD.BBS: element b - 1 is the last message read on
// board b by the user of the same record number in USERS.BBS.
struct LastReadType {
  LeWord16 LastRead[kBoardCount];
};

// One record of USERS.BBS. Only HighMsgRead is ever changed.
struct UserRecord {
  LenString<35> Name;
  LenString<25> City;
  std::uint8_t ReservedZero;
  std::uint8_t Language;
  LeInt32 PwdCrc;
  LeWord16 PwdChangeDate;
  LeWord16 ExpireDate;
  LeInt32 UnusedSpace;
  std::uint8_t ExtraSpace[2];
  LenString<12> DataPhone;
  LenString<12> HomePhone;
  LenString<5> LastTime;
  LenString<8> LastDate;
  std::uint8_t Attrib;
  FlagType Flags;
  LeWord16 Credit;
  LeWord16 Pending;
  LeWord16 TimesPosted;
  LeWord16 HighMsgRead;
  LeWord16 SecLvl;
  LeWord16 Times;
  LeWord16 Ups;
  LeWord16 Downs;
  LeWord16 UpK;
  LeWord16 DownK;
  LeInt16 TodayK;
  LeInt16 Elapsed;
  LeInt16 Len;
  LeWord16 CombinedPtr;
  LeWord16 AliasPtr;
  LeInt32 Birthday;
};

// The purge settings of one board, held in memory.
struct BRecord {
  LenString<40> Name;
  std::uint16_t KeepCnt;
  std::uint16_t KillRcvd;
  std::uint16_t KillOld;
};

// Record sizes as the files store them.
inline constexpr std::size_t kHdrSize = 187;
inline constexpr std::size_t kTxtSize = 256;
inline constexpr std::size_t kIdxSize = 3;
inline constexpr std::size_t kToIdxSize = 36;
inline constexpr std::size_t kInfoSize = 406;
inline constexpr std::size_t kBoardSize = 148;
inline constexpr std::size_t kConfigSize = 2084;
inline constexpr std::size_t kLastReadSize = 400;
inline constexpr std::size_t kUserSize = 158;

static_assert(sizeof(HdrRecord) == kHdrSize);
static_assert(kHeadersPerRead == 128 * 1024 / kHdrSize);
static_assert(offsetof(HdrRecord, StartRec) == 8);
static_assert(offsetof(HdrRecord, NumRecs) == 10);
static_assert(offsetof(HdrRecord, DestZone) == 20);
static_assert(offsetof(HdrRecord, Cost) == 22);
static_assert(offsetof(HdrRecord, MsgAttr) == 24);
static_assert(offsetof(HdrRecord, Board) == 26);
static_assert(offsetof(HdrRecord, PostTime) == 27);
static_assert(offsetof(HdrRecord, PostDate) == 33);
static_assert(offsetof(HdrRecord, WhoTo) == 42);
static_assert(offsetof(HdrRecord, WhoFrom) == 78);
static_assert(offsetof(HdrRecord, Subj) == 114);
static_assert(sizeof(MsgTxtRecord) == kTxtSize);
static_assert(sizeof(IdxRecord) == kIdxSize);
static_assert(sizeof(MsgToIdxRecord) == kToIdxSize);
static_assert(sizeof(InfoRecord) == kInfoSize);
static_assert(offsetof(InfoRecord, ActiveMsgs) == 6);
static_assert(sizeof(BoardRecord) == kBoardSize);
static_assert(offsetof(BoardRecord, OriginLine) == 46);
static_assert(offsetof(BoardRecord, AllowDelete) == 105);
static_assert(offsetof(BoardRecord, KeepCnt) == 106);
static_assert(offsetof(BoardRecord, KillRcvd) == 108);
static_assert(offsetof(BoardRecord, KillOld) == 110);
static_assert(offsetof(BoardRecord, ReadSec) == 112);
static_assert(offsetof(BoardRecord, SysopSec) == 130);
static_assert(offsetof(BoardRecord, FileArea) == 136);
static_assert(offsetof(BoardRecord, Group) == 138);
static_assert(offsetof(BoardRecord, Spare) == 139);
static_assert(sizeof(ConfigRecord) == kConfigSize);
static_assert(offsetof(ConfigRecord, MsgPath) == 822);
static_assert(sizeof(LastReadType) == kLastReadSize);
static_assert(sizeof(UserRecord) == kUserSize);
static_assert(offsetof(UserRecord, City) == 36);
static_assert(offsetof(UserRecord, ReservedZero) == 62);
static_assert(offsetof(UserRecord, PwdCrc) == 64);
static_assert(offsetof(UserRecord, PwdChangeDate) == 68);
static_assert(offsetof(UserRecord, UnusedSpace) == 72);
static_assert(offsetof(UserRecord, ExtraSpace) == 76);
static_assert(offsetof(UserRecord, DataPhone) == 78);
static_assert(offsetof(UserRecord, HomePhone) == 91);
static_assert(offsetof(UserRecord, LastTime) == 104);
static_assert(offsetof(UserRecord, LastDate) == 110);
static_assert(offsetof(UserRecord, Attrib) == 119);
static_assert(offsetof(UserRecord, Flags) == 120);
static_assert(offsetof(UserRecord, Credit) == 124);
static_assert(offsetof(UserRecord, HighMsgRead) == 130);
static_assert(offsetof(UserRecord, SecLvl) == 132);
static_assert(offsetof(UserRecord, TodayK) == 144);
static_assert(offsetof(UserRecord, CombinedPtr) == 150);
static_assert(offsetof(UserRecord, Birthday) == 154);

// Names of the files, as the format spells them.
namespace names {
inline constexpr char kMsgHdr[] = "MSGHDR.BBS";
inline constexpr char kMsgTxt[] = "MSGTXT.BBS";
inline constexpr char kMsgIdx[] = "MSGIDX.BBS";
inline constexpr char kMsgToIdx[] = "MSGTOIDX.BBS";
inline constexpr char kMsgInfo[] = "MSGINFO.BBS";
inline constexpr char kMsgHdrTmp[] = "MSGHDR.TMP";
inline constexpr char kMsgTxtTmp[] = "MSGTXT.TMP";
inline constexpr char kMsgIdxTmp[] = "MSGIDX.TMP";
inline constexpr char kMsgToIdxTmp[] = "MSGTOIDX.TMP";
inline constexpr char kMsgInfoTmp[] = "MSGINFO.TMP";
inline constexpr char kLastRead[] = "LASTREAD.BBS";
inline constexpr char kUsers[] = "USERS.BBS";
inline constexpr char kLastReadTmp[] = "LASTREAD.TMP";
inline constexpr char kUsersTmp[] = "USERS.TMP";
inline constexpr char kMsgCfg[] = "MSGCFG.DAT";
inline constexpr char kMsgCfgInPlace[] = "MsgCfg.Dat";
inline constexpr char kMorvaCfg[] = "MORVACFG.DAT";
inline constexpr char kLog[] = "drovane.log";
inline constexpr char kErrorLog[] = "error.log";
inline constexpr char kJournal[] = "DROVANE.JNL";
}  // namespace names

}  // namespace drovane
