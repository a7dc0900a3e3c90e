#include "driver/run_document.h"

#include <array>

#include "base/records.h"
#include "platform/file_lock.h"
#include "platform/record_file.h"
#include "run/json_writer.h"

namespace drovane {

namespace {

constexpr std::array<const char*, 7> kBaseFiles = {names::kMsgHdr,  names::kMsgTxt,   names::kMsgIdx, names::kMsgToIdx,
                                                   names::kMsgInfo, names::kLastRead, names::kUsers};

// "." for the current directory, as drovane-check names it.
std::string BaseName(const std::string& msg_path) { return msg_path.empty() ? "." : msg_path; }

// The board names of the board report, from MSGCFG.DAT as the report
// reads them (a board past its end has an empty name). The document is
// written after the run, when a failure can no longer be reported: a file
// that cannot be read gives no names (null) instead.
class BoardNames {
 public:
  explicit BoardNames(const RunContext& run) : system_(run.Os()), path_(run.SysFile(names::kMsgCfg)) {}
  BoardNames(const BoardNames&) = delete;
  BoardNames& operator=(const BoardNames&) = delete;
  ~BoardNames() {
    if (file_.IsOpen()) file_.Close();
  }

  void Write(int board, JsonWriter& w) {
    w.Key("name");
    if (!opened_) {
      opened_ = true;
      readable_ = file_.OpenForReading(system_, path_, kBoardSize) == 0;
    }
    BoardRecord record{};
    std::int64_t count = 0;
    if (!readable_ || file_.Seek(board - 1) != 0 || file_.Read(&record, 1, &count) != 0) {
      w.Null();
      return;
    }
    w.Cp437(count == 1 ? record.Name.View() : std::string_view());
  }

 private:
  platform::OperatingSystem& system_;
  std::string path_;
  platform::RecordFile file_;
  bool opened_ = false;
  bool readable_ = false;
};

void PackTotals(const RunReport& report, JsonWriter& w) {
  w.Key("totals");
  if (!report.scan) {
    w.Null();
    return;
  }
  const ScanFigures& scan = *report.scan;
  w.BeginObject();
  w.Field("headers", scan.headers);
  w.Field("dropped", scan.dropped);
  w.Field("kept", scan.kept);
  w.Field("dropped_on_invalid_boards", scan.dropped_per_board[kBoardCount + 1]);
  w.EndObject();
}

// The rows of the board report: every board the scan dropped headers of.
void PackBoards(const RunContext& run, JsonWriter& w) {
  w.Key("boards");
  w.BeginArray();
  if (run.report.scan) {
    const ScanFigures& scan = *run.report.scan;
    BoardNames names(run);
    for (int b = 1; b <= kBoardCount; ++b) {
      const std::uint32_t dropped = scan.dropped_per_board[static_cast<std::size_t>(b)];
      if (dropped == 0) continue;
      w.BeginObject();
      w.Field("board", b);
      names.Write(b, w);
      w.Field("dropped", dropped);
      w.Field("kept", scan.kept_per_board[static_cast<std::size_t>(b - 1)]);
      w.EndObject();
    }
  }
  w.EndArray();
}

// The headers the index was built from.
void IndexTotals(const RunContext& run, std::string_view result, JsonWriter& w) {
  w.Key("totals");
  platform::FileIdentity hdr;
  if (result != kResultIndexed || run.Os().IdentifyFile(run.MsgFile(names::kMsgHdr), &hdr) != 0) {
    w.Null();
    return;
  }
  w.BeginObject();
  w.Field("headers", hdr.size / static_cast<std::int64_t>(kHdrSize));
  w.EndObject();
}

void Error(const ReportedError& error, JsonWriter& w) {
  w.Key("error");
  w.BeginObject();
  w.Field("code", error.code);
  w.Key("file");
  if (error.file.empty()) {
    w.Null();
  } else {
    w.Path(error.file);
  }
  w.FieldString("message", error.message.empty() ? "error " + std::to_string(error.code) : error.message);
  w.EndObject();
}

}  // namespace

bool WritesDocument(const RunSettings& settings) {
  return settings.json && (settings.pack || settings.reindex) && !settings.show_help && !settings.show_version;
}

std::optional<std::int64_t> BaseBytes(const RunContext& run) {
  std::int64_t bytes = 0;
  for (const char* name : kBaseFiles) {
    platform::FileIdentity seen;
    if (run.Os().IdentifyFile(run.MsgFile(name), &seen) != 0) return std::nullopt;
    if (seen.exists) bytes += seen.size;
  }
  return bytes;
}

std::string RunDocument(const RunContext& run, std::string_view result, int exit_code) {
  const RunSettings& settings = run.settings;
  const RunReport& report = run.report;
  JsonWriter w;
  std::optional<std::string> base;
  if (report.base) base = BaseName(*report.base);
  w.BeginDocument(settings.reindex ? "index" : "pack", base);
  w.FieldString("result", result);
  w.Field("exit_code", exit_code);
  w.FieldBool("dry_run", settings.dry_run);
  if (settings.reindex) {
    IndexTotals(run, result, w);
  } else {
    w.Key("mode");
    if (report.in_place) {
      w.String(*report.in_place ? "in place" : "normal");
    } else {
      w.Null();
    }
    PackTotals(report, w);
    PackBoards(run, w);
  }
  // What the run took off the base's files; a dry run changes none.
  w.Key("bytes_freed");
  const std::optional<std::int64_t> after = report.base_bytes_before ? BaseBytes(run) : std::nullopt;
  if (settings.dry_run || !after) {
    w.Null();
  } else {
    w.Int(*report.base_bytes_before - *after);
  }
  if (report.error) Error(*report.error, w);
  w.EndObject();
  return w.Text();
}

}  // namespace drovane
