// The words of a failure: which file it names, the line it makes on
// standard error, and the one line the exit handler gives it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "driver/exit_handler.h"
#include "platform/error_numbers.h"
#include "platform/names.h"
#include "run/checked_file.h"
#include "run/console.h"
#include "run/error_texts.h"
#include "run/failure.h"
#include "run/run_context.h"
#include "support/env.h"
#include "support/host.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace drovane {
namespace {

namespace fs = std::filesystem;

// FileNameOf cuts after the last slash or backslash, whichever comes later, so both kinds of path
// work on either system: ..\msg/USERS.BBS gives USERS.BBS. A colon does not separate, so
// C:MSGINFO.BBS comes back whole, and the case of the letters is kept.
TEST(FailureWords, TheFileNameIsThePathsLastPart) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"MSGIDX.BBS", "MSGIDX.BBS"},
      {"/srv/bbs/msg/MsgHdr.Bbs", "MsgHdr.Bbs"},
      {"C:\\BBS\\MSG\\MSGTXT.TMP", "MSGTXT.TMP"},
      {"..\\msg/USERS.BBS", "USERS.BBS"},
      {"C:MSGINFO.BBS", "C:MSGINFO.BBS"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
}

TEST(FailureWords, TheLineOnStandardError) {
  struct Case {
    int code;
    const char* file;
    const char* line;
  };
  const Case cases[] = {
      {2, "MSGIDX.BBS", "MSGIDX.BBS: File not found (error 2)"},
      {3, "", "Path not found (error 3)"},
      {5, "MSGHDR.BBS", "MSGHDR.BBS: File access denied (error 5)"},
      {100, "MSGTXT.BBS", "MSGTXT.BBS: Disk read error (error 100)"},
      {101, "drovane.log", "drovane.log: Disk write error (error 101)"},
      {150, "MSGHDR.TMP", "MSGHDR.TMP: Disk is write-protected (error 150)"},
      {201, "", "Range check (error 201)"},
      {203, "", "Heap overflow (Not enough memory to run) (error 203)"},
      {18, "MORVACFG.DAT", "MORVACFG.DAT: error 18"},
      {300, "", "error 300"},
      // An access failure whose cause the operating-system layer knows.
      {err::kHeldByOther, "MSGINFO.BBS", "MSGINFO.BBS: held by another program (error 5)"},
      {err::kSymbolicLink, "drovane.log", "drovane.log: is a symbolic link: not used (error 5)"},
      {err::kPermissionDenied, "MORVACFG.DAT", "MORVACFG.DAT: permission denied (error 5)"},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureDiagnostic(c.code, c.file), c.line) << c.code;
  // The cause is for the words alone: the failure's number, the exit code,
  // stays 5.
  for (const int caused : {err::kHeldByOther, err::kSymbolicLink, err::kPermissionDenied}) {
    const RunFailure failure(caused, Location{1, 2}, "MSGHDR.BBS");
    EXPECT_EQ(failure.Code(), err::kAccessDenied);
    EXPECT_EQ(failure.CodeWithCause(), caused);
  }
  EXPECT_EQ(ErrorText(2), "File not found");
  EXPECT_EQ(ErrorText(18), "");
}

// The exit handler's line, once per failure, beside its classic report.
TEST(FailureWords, TheExitHandlerSaysItOnce) {
  struct Case {
    RunFailure failure;
    const char* err;
  };
  const Case cases[] = {
      {RunFailure(203, Location{0x0201, 0}), "drovane: Heap overflow (Not enough memory to run) (error 203)\n"},
      {RunFailure(2, Location{0x0204, 0x60}, "MSGIDX.BBS"), "drovane: MSGIDX.BBS: File not found (error 2)\n"},
  };
  for (const Case& c : cases) {
    RunContext run;
    run.system = &fixture::Host();
    run.settings.log = true;  // the log is not open: nothing is written anywhere
    CaptureOutput(true);
    EXPECT_EQ(ReportFailure(run, c.failure), c.failure.Code());
    EXPECT_EQ(TakeCapturedDiagnostics(), c.err);
    const std::string out = TakeCapturedOutput();
    CaptureOutput(false);
    EXPECT_NE(out.find("\xFE " + LabelledErrorMessage(static_cast<std::int16_t>(c.failure.Code())) + "\r\n"),
              std::string::npos)
        << out;
  }
}

class CheckedFileNames : public ::testing::Test {
 protected:
  // A pending error outlives the call that set it and would be raised by the next checked
  // operation, even one in another test, so each test here ends by clearing it.
  void TearDown() override { ClearPendingError(); }

  // The failure `action` raises; a test failure when it raises none.
  template <typename Action>
  std::optional<RunFailure> FailureOf(Action action) {
    try {
      action();
    } catch (const RunFailure& failure) {
      return failure;
    }
    // This marks the test failed but does not leave it, so callers assert on the optional before
    // they read it.
    ADD_FAILURE() << "no failure";
    return std::nullopt;
  }

  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  fixture::TempDir dir_;
};

TEST_F(CheckedFileNames, EveryFailedOperationNamesItsFile) {
  std::ofstream(Path("MSGHDR.BBS"), std::ios::binary) << std::string(10, 'x');
  struct Case {
    const char* what;
    std::function<void()> action;
    int code;
    const char* file;
  };
  const Case cases[] = {
      {"open of a missing file",
       [&] {
         CheckedFile f;
         f.OpenExisting(fixture::Host(), Path("MSGIDX.BBS"), 3, Location{1, 1});
       },
       err::kFileNotFound, "MSGIDX.BBS"},
      {"creation in a missing directory",
       [&] {
         CheckedFile f;
         f.Create(fixture::Host(), Path("none/MSGTXT.TMP"), 256, Location{1, 2});
       },
       err::kPathNotFound, "MSGTXT.TMP"},
      {"emptying in a missing directory",
       [&] {
         CheckedFile f;
         f.OpenEmptied(fixture::Host(), Path("none/MSGTOIDX.BBS"), 36, Location{1, 3});
       },
       err::kPathNotFound, "MSGTOIDX.BBS"},
      {"a write to a file opened for reading only",
       [&] {
         CheckedFile f;
         f.OpenExisting(fixture::Host(), Path("MSGHDR.BBS"), 1, Location{1, 4}, platform::Sharing::kReadOnly);
         f.Write("y", 1, Location{1, 5});
       },
       err::kBadHandle, "MSGHDR.BBS"},
      {"an open that may fail, failing the run",
       [&] {
         CheckedFile f;
         if (const int code = f.TryOpenExisting(fixture::Host(), Path("USERS.BBS"), 1024))
           f.RaiseOpenFailure(code, Location{1, 8});
       },
       err::kFileNotFound, "USERS.BBS"},
      {"deletion of a missing file",
       [&] {
         DeleteFileChecked(fixture::Host(), Path("DROVANE.JNL"), Location{1, 6});
       },
       err::kFileNotFound, "DROVANE.JNL"},
      {"rename of a missing file",
       [&] {
         RenameFileChecked(fixture::Host(), Path("MSGINFO.TMP"), Path("MSGINFO.BBS"), Location{1, 7});
       },
       err::kFileNotFound, "MSGINFO.TMP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<RunFailure> failure = FailureOf(c.action);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Code(), c.code);
    EXPECT_EQ(failure->File(), c.file);
  }
}

// A record struct of another size than the file's records would read or
// write them out of step: the typed forms refuse it, where they are called
// and before a byte moves; a struct of the records' size goes through.
TEST_F(CheckedFileNames, ARecordStructOfAnotherSizeFailsBeforeAByteMoves) {
  std::ofstream(Path("MSGIDX.BBS"), std::ios::binary) << std::string(10, 'x');
  struct Five {
    char bytes[5];
  };
  struct Four {
    char bytes[4];
  };
  CheckedFile f;
  f.OpenExisting(fixture::Host(), Path("MSGIDX.BBS"), sizeof(Five), Location{1, 1});
  Four four[2] = {{{'a', 'b', 'c', 'd'}}, {{'e', 'f', 'g', 'h'}}};
  const auto refused = [&](const char* what, const std::function<void()>& action, std::uint16_t line) {
    SCOPED_TRACE(what);
    const std::optional<RunFailure> failure = FailureOf(action);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Code(), err::kRangeCheck);
    EXPECT_EQ(failure->File(), "MSGIDX.BBS");
    EXPECT_EQ(failure->Where().module, 2);
    EXPECT_EQ(failure->Where().line, line);
  };
  refused(
      "read",
      [&] {
        f.ReadRecords(four, 2, Location{2, 2});
      },
      2);
  EXPECT_EQ(four[0].bytes[0], 'a');
  refused(
      "write",
      [&] {
        f.WriteRecords(four, 2, Location{2, 3});
      },
      3);
  EXPECT_EQ(f.Position(), 0);
  Five five[2] = {};
  EXPECT_EQ(f.ReadRecords(five, 2, Location{2, 4}), 2);
  EXPECT_EQ(std::string(five[1].bytes, 5), "xxxxx");
  f.Close(Location{2, 5});
  EXPECT_EQ(fs::file_size(Path("MSGIDX.BBS")), 10u);
}

// A failed log write fails the next checked operation, which names the log,
// not its own file; an error taken without raising leaves no name behind.
TEST_F(CheckedFileNames, APendingErrorNamesTheFileWhoseWriteFailed) {
  std::ofstream(Path("MSGHDR.BBS"), std::ios::binary) << std::string(10, 'x');
  SetPendingError(err::kWriteError, "drovane.log");
  SetPendingError(err::kReadError, "other.log");  // the first one stands
  std::optional<RunFailure> failure = FailureOf([&] {
    CheckedFile f;
    f.OpenExisting(fixture::Host(), Path("MSGHDR.BBS"), 1, Location{1, 1});
  });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->Code(), err::kWriteError);
  EXPECT_EQ(failure->File(), "drovane.log");

  // An open that may fail returns the pending error; raised, it names the
  // log as well.
  SetPendingError(err::kWriteError, "drovane.log");
  failure = FailureOf([&] {
    CheckedFile f;
    const int code = f.TryOpenExisting(fixture::Host(), Path("MSGHDR.BBS"), 1);
    EXPECT_EQ(code, err::kWriteError);
    f.RaiseOpenFailure(code, Location{1, 3});
  });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->File(), "drovane.log");

  SetPendingError(err::kWriteError, "drovane.log");
  EXPECT_EQ(TakePendingError(), err::kWriteError);
  SetPendingError(err::kReadError);
  failure = FailureOf([&] { DeleteFileChecked(fixture::Host(), Path("MSGHDR.BBS"), Location{1, 2}); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->Code(), err::kReadError);
  EXPECT_EQ(failure->File(), "");
  EXPECT_TRUE(fs::exists(Path("MSGHDR.BBS")));
}

// UndefinedDrive answers with the capital letter when the path begins with a letter and a colon
// and that drive's variable is unset or empty; q:msg gives Q. A digit before the colon, a lone
// letter or a path without a drive gives nothing.
TEST(UndefinedDrive, NamesTheDriveWhoseVariableIsMissing) {
  struct Case {
    const char* path;
    // Nothing means the variable is unset, an empty string that it is set but empty; both count as
    // missing.
    std::optional<const char*> variable;  // MORVA_DRIVE_Q
    std::optional<char> drive;
  };
  const Case cases[] = {
      {"Q:\\MSG\\", std::nullopt, 'Q'},
      {"q:msg", std::nullopt, 'Q'},
      {"Q:", "", 'Q'},
      {"Q:\\MSG\\", "/srv/bbs", std::nullopt},
      {"q:\\", "/srv/bbs", std::nullopt},
      {"/srv/bbs/msg/", std::nullopt, std::nullopt},
      {"msg\\", std::nullopt, std::nullopt},
      {"1:\\MSG", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"Q", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.variable) {
      fixture::SetEnv("MORVA_DRIVE_Q", *c.variable);
    } else {
      fixture::UnsetEnv("MORVA_DRIVE_Q");
    }
    EXPECT_EQ(platform::UndefinedDrive(c.path), c.drive) << c.path << " " << c.variable.value_or("(unset)");
  }
  fixture::UnsetEnv("MORVA_DRIVE_Q");
}

}  // namespace
}  // namespace drovane
