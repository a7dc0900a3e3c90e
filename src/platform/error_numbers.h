// The run-time error numbers that the operating-system layer reports.
//
// Every failing system call is turned into one of these numbers here, so
// the rest of the program, the exit codes and error.log speak one language.
#pragma once

namespace drovane::err {

inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kBadHandle = 6;
inline constexpr int kNotSameDevice = 17;
inline constexpr int kReadError = 100;
inline constexpr int kWriteError = 101;
inline constexpr int kWriteProtected = 150;
inline constexpr int kRangeCheck = 201;
inline constexpr int kOutOfMemory = 203;

// Access denied (5) has causes a sysop acts on differently, and only this
// layer can tell them apart. A failure whose cause it knows carries the
// cause above the number's low byte, so that the cause travels with the
// number to whoever reports it; NumberOf gives the plain number for exit
// codes and the classic texts.
enum class AccessCause { kNone, kHeld, kLink, kPermission };

inline constexpr int kHeldByOther = kAccessDenied | (1 << 8);       // another program's lock
inline constexpr int kSymbolicLink = kAccessDenied | (2 << 8);      // a link where a file must be
inline constexpr int kPermissionDenied = kAccessDenied | (3 << 8);  // the file's or directory's permissions

constexpr AccessCause CauseOf(int code) {
  switch (code) {
    case kHeldByOther:
      return AccessCause::kHeld;
    case kSymbolicLink:
      return AccessCause::kLink;
    case kPermissionDenied:
      return AccessCause::kPermission;
    default:
      return AccessCause::kNone;
  }
}

// The error number without its cause: what the exit code and the classic
// report show.
constexpr int NumberOf(int code) { return CauseOf(code) == AccessCause::kNone ? code : kAccessDenied; }

}  // namespace drovane::err

namespace drovane::platform {

// What a failed call was doing; a few errno values mean different things
// for a read and for a write. kWriteBack is the early start of a file's
// write-back, ahead of its flush; kLink gives a file a second name.
enum class OpKind {
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kSeek,
  kSize,
  kTruncate,
  kSync,
  kWriteBack,
  kClose,
  kDelete,
  kRename,
  kLink,
  kOther
};

// Maps errno after a failed call to its error number. `path` is the file
// the call named, if any: a missing file whose directory is missing too is
// "Path not found" rather than "File not found".
int ErrorNumberFromErrno(int error, OpKind op, const char* path = nullptr);

}  // namespace drovane::platform
