// The fixture builder: lays out a board's system directory, message base and
// working directory from a compact description, for the end-to-end tests and
// the sample board maker.
//
//   namespace fx = drovane::fixture;
//   fx::Description d;
//   d.boards = {{.number = 1, .kill_old = 30}};
//   d.messages = {{.num = 1, .age = 40, .text = {"old"}},
//                 {.num = 2, .attr = kAttrReceived, .to = "Bob", .text_records = 3}};
//   d.users = {{.name = "Ann", .high_msg_read = 2, .last_read = {{1, 2}}}};
//   const fx::Layout base = fx::Build(d, root);
//   // base.sys_dir is MORVA, base.work_dir the current directory of a run,
//   // base.headers / base.texts what was written, base.MsgFile("MSGHDR.BBS").
//
// Every description member has a default, so designated initializers may
// name only what a test cares about. Bytes the format leaves free (string
// tails, fields the tool never interprets) hold non-zero filler that differs
// from record to record, so a tool that fails to carry them shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records.h"
#include "board_builder/post_date.h"

namespace drovane::fixture {

// One board of MSGCFG.DAT (record number - 1). Boards not described still get
// a record (named "Board <n>", all rules off) up to Settings::msgcfg_records.
struct Board {
  int number = 1;
  std::optional<std::string> name{};  // default "Board <n>"
  std::uint16_t keep_cnt = 0;
  std::uint16_t kill_rcvd = 0;
  std::uint16_t kill_old = 0;
  std::function<void(BoardRecord&)> patch{};  // any other byte, applied last
};

// The fields a pack carries unchanged. Left out, they get non-zero values
// that differ from header to header.
struct CarriedFields {
  std::int16_t t_read = 0;
  std::int16_t dest_net = 0;
  std::int16_t dest_node = 0;
  std::int16_t orig_net = 0;
  std::int16_t orig_node = 0;
  std::uint8_t dest_zone = 0;
  std::uint8_t orig_zone = 0;
  std::int16_t cost = 0;
  std::uint8_t net_attr = 0;
};

// One header of MSGHDR.BBS, in file order, and its text in MSGTXT.BBS.
//
// The text is `text` (one record per string) or, when that is empty,
// `text_records` generated records. It is laid into MSGTXT.BBS in the order
// of Settings::text_order, after `free_before` records that no header
// claims. StartRec and NumRecs describe the laid text unless overridden:
// `start_rec` builds cross-links and text past the end, `num_recs` bad
// lengths (an override does not change what is laid).
struct Message {
  int num = 1;
  int board = 1;
  std::uint8_t attr = 0;              // kAttrDeleted, kAttrReceived, any other bits
  std::optional<std::string> date{};  // PostDate as given; default `age` days before today
  int age = 0;
  std::string time = "12:00";
  std::string from = "Ann Author";
  std::string to = "All";
  std::string subject = "Test message";
  int reply_to = 0;
  int see_also = 0;
  std::vector<std::string> text{};
  int text_records = 1;
  int free_before = 0;
  std::optional<int> start_rec{};
  std::optional<int> num_recs{};
  std::optional<CarriedFields> carried{};
  std::function<void(HdrRecord&)> patch{};  // any other byte, applied last
};

// One record of USERS.BBS and the LASTREAD.BBS record of the same number.
struct User {
  std::optional<std::string> name{};  // default "User <k>"
  std::uint16_t high_msg_read = 0;
  std::map<int, std::uint16_t> last_read{};  // board -> last message read; other boards 0
  std::function<void(UserRecord&)> patch{};
};

// Where MORVACFG.DAT is written.
enum class ConfigPlace { kSysDir, kWorkDir, kBoth, kNowhere };

// How MsgPath spells the message base directory.
enum class MsgPathForm {
  kAbsolute,               // /root/msg/
  kNoTrailingSeparator,    // /root/msg
  kBackslashes,            // \root\msg\ (the same directory)
  kBackslashesNoTrailing,  // \root\msg
  kRelative,               // ../msg/ (from the working directory)
  kRelativeBackslashes,    // ..\msg\ (from the working directory)
};

// What MSGINFO.BBS counts when it is computed: every header, as the index
// rebuild writes it, or the live messages only (not deleted, board 1 to 200,
// NumRecs at least 1), as the board software keeps it between packs.
enum class InfoCounts { kAllHeaders, kLiveMessages };

enum class TextOrder { kHeaderOrder, kReverse, kCustom };

struct Settings {
  ConfigPlace config_place = ConfigPlace::kSysDir;
  MsgPathForm msg_path_form = MsgPathForm::kAbsolute;
  std::optional<std::string> msg_path{};             // MsgPath bytes as given, over the form
  std::optional<std::string> sys_config_msg_path{};  // with kBoth: another MsgPath in the system copy
  std::optional<std::size_t> config_bytes{};         // cut MORVACFG.DAT to this many bytes

  bool write_msgcfg = true;
  int msgcfg_records = kBoardCount;

  bool write_index = true;  // MSGIDX.BBS and MSGTOIDX.BBS, as the index rebuild would write them
  bool write_msginfo = true;
  InfoCounts info_counts = InfoCounts::kAllHeaders;
  std::optional<InfoRecord> info{};  // written as given instead of computed

  bool write_users = true;
  bool write_lastread = true;
  std::optional<std::size_t> users_records{};     // default one per user; past the users: zero records
  std::optional<std::size_t> lastread_records{};  // the same for LASTREAD.BBS

  TextOrder text_order = TextOrder::kHeaderOrder;
  std::vector<std::size_t> custom_text_order{};  // with kCustom: message indexes, each once
  int free_text_at_end = 0;                      // unclaimed records after the last text

  bool lower_case_names = false;  // the base files and USERS/LASTREAD in lower case
  std::optional<Date> today{};    // the day `Message::age` counts from; default the system date
};

struct Description {
  std::vector<Board> boards{};
  std::vector<Message> messages{};
  std::vector<User> users{};
  Settings settings{};
};

// What Build wrote, and where.
struct Layout {
  std::filesystem::path root;
  std::filesystem::path sys_dir;   // the value for MORVA; holds MSGCFG.DAT
  std::filesystem::path msg_dir;   // the message base directory
  std::filesystem::path work_dir;  // the current directory of a run
  std::string msg_path;            // MsgPath as written into MORVACFG.DAT

  // The records as written; empty for a file that was not written.
  std::vector<HdrRecord> headers;
  std::vector<MsgTxtRecord> texts;
  std::vector<IdxRecord> idx;
  std::vector<MsgToIdxRecord> to_idx;
  std::optional<InfoRecord> info;
  std::vector<BoardRecord> boards;
  std::vector<UserRecord> users;
  std::vector<LastReadType> last_read;
  ConfigRecord config{};

  // The file of the message base directory with this name in any case (the
  // tool keeps an existing file's spelling); msg_dir / name when absent.
  std::filesystem::path MsgFile(std::string_view name) const;
  std::filesystem::path SysFile(std::string_view name) const;
  std::filesystem::path WorkFile(std::string_view name) const;

  // The environment of a run against this board: MORVA = sys_dir.
  std::map<std::string, std::string> Env() const;
};

// Lays the description out under `root` (sys/, msg/, work/, created as
// needed; files of the same names are replaced). Every file is created
// afresh: what stands under its name is removed first, a symbolic link
// planted under a file's or a directory's name included, so that nothing is
// written through a link. Throws std::invalid_argument
// for a description that the files cannot hold (a string too long for its
// field, a MsgPath over 66 characters, a StartRec past 65535 without an
// override) and std::runtime_error when a file cannot be written.
Layout Build(const Description& description, const std::filesystem::path& root);

// Posts `message` to the base of `layout` the way the board software does
// between packs, taking no lock: its text records appended to MSGTXT.BBS
// (StartRec is where they begin), its header to MSGHDR.BBS, one record each
// to MSGIDX.BBS and MSGTOIDX.BBS, and the record of MSGINFO.BBS rewritten in
// place with the counts raised. The post is numbered one past MSGINFO's
// HighMsg (`message.num` is not used) and gets the record filler of the
// position it lands at, so the same post on the same base gives the same
// bytes. Reads the files as they are now, not the records of `layout`.
// Returns the number; throws std::runtime_error when a file cannot be
// written and std::invalid_argument as Build does.
int AppendPost(const Layout& layout, Message message);

// The MsgPath that `form` gives for `msg_dir` seen from `work_dir`.
std::string FormMsgPath(MsgPathForm form, const std::filesystem::path& msg_dir, const std::filesystem::path& work_dir);

}  // namespace drovane::fixture
