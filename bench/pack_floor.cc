// The least a job can cost, for the benchmark to set beside the job itself.
//
// It is handed the bytes the job would write (the files the tool made from
// a copy of the same board, and the header records the pack drops), so it
// decides nothing; it pays only for what the job cannot avoid on the board:
//
//   replace   the normal pack: reads MSGHDR.BBS whole, the live text records
//             only and USERS.BBS and LASTREAD.BBS once, writes the seven
//             packed files as new .TMP files beside the originals, flushes
//             them, renames them over the originals (held open, as a pack
//             holds its base) and flushes the directory;
//   in-place  the write-in-place pack: the same reads, then the packed bytes
//             written over the live files with what a crash-safe overwrite
//             cannot do without (see InPlace below);
//   index     the index rebuild: reads MSGHDR.BBS, writes the three index
//             files over the old ones (cut where shorter) and flushes them.
//
// Loading the bytes to write and checking what was read against them is
// not part of the floor: it prints how long that took, and the benchmark
// takes it off the process's time.
//
//   pack-floor replace|in-place|index MSGDIR PACKEDDIR [DROPPED] [options]
//     DROPPED          the header records the pack drops, one position
//                      (from 0) a line; not for index
//     --flush=parallel fdatasync of every new file at once, a thread each
//                      (the default); serial: fsync of one after another;
//                      syncfs: one flush of the whole file system
//     --no-early       no write-back started every 1 MiB while writing
//     --save-kib=N     in-place: records saved at most per safe point
//                      (default 128)
//     --safe-point=sealed  in-place: the checkpoint written first, then it
//                      and the run's data flushed together (the default);
//                      two-flushes: the run's data flushed, then the
//                      checkpoint written and flushed
//     --text=write     the live text records written into the new text
//                      file straight from a map of MSGTXT.BBS (the
//                      default; the pack in place copies them from the map);
//                      map: copied from the map into memory first; read: a
//                      read per run of them
//     --gap-kib=N      with --text=read, runs at most N KiB apart in one
//                      read, the records between them too (default 0)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/records.h"

namespace {

using drovane::HdrRecord;
using drovane::kHdrSize;
using drovane::kLastReadSize;
using drovane::kTxtSize;
using drovane::kUserSize;

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<char>;

constexpr std::size_t kEarlyPiece = 1 << 20;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "pack-floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

[[noreturn]] void Mismatch(const std::string& what) {
  std::fprintf(stderr, "pack-floor: %s\n", what.c_str());
  std::exit(1);
}

enum class FlushMethod { kParallel, kSerial, kSyncfs };

// How the live text records are read: from a map of MSGTXT.BBS straight
// into the new file (only the normal pack; the pack in place copies them
// from the map), from a map into memory, or with a read per run of them.
enum class TextWay { kWrite, kMap, kRead };

struct Options {
  std::string job;
  std::string msg_dir;
  std::string packed_dir;
  std::string dropped;
  FlushMethod flush = FlushMethod::kParallel;
  bool early = true;
  std::size_t save_bytes = 128 * 1024;
  bool sealed_safe_points = true;
  std::size_t gap_bytes = 0;
  TextWay text = TextWay::kWrite;
};

// The time spent outside the floor (loading and checking), taken off the
// process's time by the benchmark.
double g_excluded_ms = 0;

class Excluded {
 public:
  Excluded() : start_(Clock::now()) {}
  ~Excluded() { g_excluded_ms += std::chrono::duration<double, std::milli>(Clock::now() - start_).count(); }
  Excluded(const Excluded&) = delete;
  Excluded& operator=(const Excluded&) = delete;

 private:
  Clock::time_point start_;
};

int Open(const std::string& path, int flags, mode_t mode = 0) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) Fail("open " + path);
  return fd;
}

std::size_t SizeOf(int fd, const std::string& name) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) Fail("fstat " + name);
  return static_cast<std::size_t>(st.st_size);
}

void ReadAt(int fd, char* to, std::size_t size, std::size_t offset, const std::string& name) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t got = ::pread(fd, to + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) Fail("read " + name);
    if (got == 0) Mismatch(name + ": shorter than it was");
    done += static_cast<std::size_t>(got);
  }
}

Bytes ReadWhole(int fd, const std::string& name) {
  Bytes bytes(SizeOf(fd, name));
  ReadAt(fd, bytes.data(), bytes.size(), 0, name);
  return bytes;
}

Bytes LoadPacked(const Options& o, const std::string& name) {
  const Excluded excluded;
  const int fd = Open(o.packed_dir + "/" + name, O_RDONLY);
  Bytes bytes = ReadWhole(fd, name);
  ::close(fd);
  return bytes;
}

// Writes `size` bytes at `offset`, starting the write-back of every 1 MiB
// as it is written, so that the flush finds little left to do.
void WriteAt(int fd, const char* from, std::size_t size, std::size_t offset, const Options& o,
             const std::string& name) {
  for (std::size_t done = 0; done < size;) {
    const std::size_t piece = std::min(kEarlyPiece, size - done);
    for (std::size_t put = 0; put < piece;) {
      const ssize_t n = ::pwrite(fd, from + done + put, piece - put, static_cast<off_t>(offset + done + put));
      if (n < 0) Fail("write " + name);
      put += static_cast<std::size_t>(n);
    }
    if (o.early && ::sync_file_range(fd, static_cast<off_t>(offset + done), static_cast<off_t>(piece),
                                     SYNC_FILE_RANGE_WRITE) != 0) {
      Fail("sync_file_range " + name);
    }
    done += piece;
  }
}

// Every byte of `fds` durable when this returns, by the method asked for.
// fdatasync suffices for a new file: it writes the size and the blocks the
// data needs; its name is made durable by the flush of the directory after
// the renames.
void FlushAll(const std::vector<int>& fds, int dir_fd, FlushMethod method) {
  if (method == FlushMethod::kSyncfs) {
    if (::syncfs(dir_fd) != 0) Fail("syncfs");
    return;
  }
  if (method == FlushMethod::kSerial) {
    for (const int fd : fds) {
      if (::fsync(fd) != 0) Fail("fsync");
    }
    return;
  }
  if (fds.size() == 1) {
    if (::fdatasync(fds[0]) != 0) Fail("fdatasync");
    return;
  }
  std::vector<int> results(fds.size(), 0);
  std::vector<std::thread> threads;
  threads.reserve(fds.size());
  for (std::size_t i = 0; i < fds.size(); ++i) {
    threads.emplace_back([&results, &fds, i] { results[i] = ::fdatasync(fds[i]) == 0 ? 0 : errno; });
  }
  for (std::thread& t : threads) t.join();
  for (const int error : results) {
    if (error != 0) {
      errno = error;
      Fail("fdatasync");
    }
  }
}

void FlushDirectory(int dir_fd) {
  if (::fsync(dir_fd) != 0) Fail("fsync of the directory");
}

std::vector<bool> LoadDropped(const Options& o, std::size_t headers) {
  const Excluded excluded;
  std::vector<bool> dropped(headers, false);
  std::ifstream in(o.dropped);
  if (!in) Fail("open " + o.dropped);
  for (std::size_t record = 0; in >> record;) {
    if (record >= headers) Mismatch(o.dropped + ": record " + std::to_string(record) + " past the headers");
    dropped[record] = true;
  }
  return dropped;
}

// What a pack reads of the base: the headers whole, the text records of the
// surviving headers only (laid end to end, as the packed text file holds
// them), USERS.BBS and LASTREAD.BBS whole; with where each kept text record
// and header came from.
struct BaseRead {
  Bytes headers;
  std::vector<bool> dropped;
  Bytes text;
  std::vector<std::uint32_t> text_from;    // old record of each kept text record
  std::vector<std::uint32_t> header_from;  // old position of each kept header
  Bytes users;
  Bytes lastread;
  double text_ms = 0;  // the time the text took to read, for the choice of the way to read it
};

BaseRead ReadBase(const Options& o, int hdr_fd, int txt_fd, int users_fd, int lastread_fd, bool text_into_memory) {
  BaseRead r;
  r.headers = ReadWhole(hdr_fd, "MSGHDR.BBS");
  const std::size_t count = r.headers.size() / kHdrSize;
  r.dropped = LoadDropped(o, count);
  const std::size_t text_records = SizeOf(txt_fd, "MSGTXT.BBS") / kTxtSize;
  std::vector<bool> kept(text_records, false);
  for (std::size_t i = 0; i < count; ++i) {
    if (r.dropped[i]) continue;
    r.header_from.push_back(static_cast<std::uint32_t>(i));
    HdrRecord h{};
    std::memcpy(&h, r.headers.data() + i * kHdrSize, kHdrSize);
    const std::size_t start = h.StartRec;
    const std::size_t end =
        std::min<std::size_t>(start + static_cast<std::size_t>(std::max(0, int{h.NumRecs})), text_records);
    for (std::size_t t = start; t < end; ++t) kept[t] = true;
  }
  for (std::size_t t = 0; t < text_records; ++t) {
    if (kept[t]) r.text_from.push_back(static_cast<std::uint32_t>(t));
  }
  const auto read_start = Clock::now();
  if (!text_into_memory) {
    r.users = ReadWhole(users_fd, "USERS.BBS");
    r.lastread = ReadWhole(lastread_fd, "LASTREAD.BBS");
    return r;
  }
  r.text.resize(r.text_from.size() * kTxtSize);
  if (o.text != TextWay::kRead) {
    // The file's pages mapped in one call, then only the live records copied.
    if (text_records > 0) {
      const std::size_t length = text_records * kTxtSize;
      void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, txt_fd, 0);
      if (map == MAP_FAILED) Fail("mmap MSGTXT.BBS");
      const char* base = static_cast<const char*>(map);
      for (std::size_t k = 0; k < r.text_from.size(); ++k) {
        std::memcpy(r.text.data() + k * kTxtSize, base + std::size_t{r.text_from[k]} * kTxtSize, kTxtSize);
      }
      ::munmap(map, length);
    }
    r.text_ms = std::chrono::duration<double, std::milli>(Clock::now() - read_start).count();
    r.users = ReadWhole(users_fd, "USERS.BBS");
    r.lastread = ReadWhole(lastread_fd, "LASTREAD.BBS");
    return r;
  }
  // One read per run of kept records (or per group of runs closer than the
  // gap asked for, read with what lies between them).
  std::size_t scratch_records = 0;
  Bytes scratch;
  for (std::size_t k = 0; k < r.text_from.size();) {
    std::size_t end = k + 1;
    while (end < r.text_from.size() && (r.text_from[end] - r.text_from[end - 1] - 1) * kTxtSize <= o.gap_bytes) {
      ++end;
    }
    const std::size_t first = r.text_from[k];
    const std::size_t span = r.text_from[end - 1] - first + 1;
    if (span == end - k) {
      ReadAt(txt_fd, r.text.data() + k * kTxtSize, span * kTxtSize, first * kTxtSize, "MSGTXT.BBS");
    } else {
      if (span > scratch_records) {
        scratch_records = span;
        scratch.resize(span * kTxtSize);
      }
      ReadAt(txt_fd, scratch.data(), span * kTxtSize, first * kTxtSize, "MSGTXT.BBS");
      for (std::size_t j = k; j < end; ++j) {
        std::memcpy(r.text.data() + j * kTxtSize, scratch.data() + (r.text_from[j] - first) * kTxtSize, kTxtSize);
      }
    }
    k = end;
  }
  r.text_ms = std::chrono::duration<double, std::milli>(Clock::now() - read_start).count();
  r.users = ReadWhole(users_fd, "USERS.BBS");
  r.lastread = ReadWhole(lastread_fd, "LASTREAD.BBS");
  return r;
}

// Writes the live text records (text_from, in order) of the text file
// `from` end to end into `to`, straight from a map of `from`: a write takes
// up to 1 MiB of them in one list of pieces, and starts its write-back.
void WriteLiveText(int from, int to, const std::vector<std::uint32_t>& text_from, const Options& o) {
  const std::size_t length = SizeOf(from, "MSGTXT.BBS");
  if (text_from.empty() || length == 0) return;
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, from, 0);
  if (map == MAP_FAILED) Fail("mmap MSGTXT.BBS");
  const char* base = static_cast<const char*>(map);
  std::vector<iovec> pieces;
  std::size_t offset = 0;
  std::size_t k = 0;
  while (k < text_from.size()) {
    pieces.clear();
    std::size_t bytes = 0;
    while (k < text_from.size() && pieces.size() < IOV_MAX && bytes < kEarlyPiece) {
      std::size_t end = k + 1;
      while (end < text_from.size() && text_from[end] == text_from[end - 1] + 1 &&
             bytes + (end + 1 - k) * kTxtSize <= kEarlyPiece) {
        ++end;
      }
      pieces.push_back(iovec{const_cast<char*>(base + std::size_t{text_from[k]} * kTxtSize), (end - k) * kTxtSize});
      bytes += (end - k) * kTxtSize;
      k = end;
    }
    std::size_t put = 0;
    std::size_t first = 0;
    while (put < bytes) {
      const ssize_t n = ::pwritev(to, pieces.data() + first, static_cast<int>(pieces.size() - first),
                                  static_cast<off_t>(offset + put));
      if (n < 0) Fail("write MSGTXT.TMP");
      put += static_cast<std::size_t>(n);
      // After a short write, go on from the first piece not written whole.
      for (std::size_t left = static_cast<std::size_t>(n); left > 0;) {
        if (left >= pieces[first].iov_len) {
          left -= pieces[first].iov_len;
          ++first;
        } else {
          pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
          pieces[first].iov_len -= left;
          left = 0;
        }
      }
    }
    if (o.early &&
        ::sync_file_range(to, static_cast<off_t>(offset), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE) != 0) {
      Fail("sync_file_range MSGTXT.TMP");
    }
    offset += bytes;
  }
  ::munmap(map, length);
}

// The floor writes the text it read, so the text it read must be the
// packed text (and the survivors as many as the packed headers).
void CheckRead(const BaseRead& r, const Bytes& packed_text, const Bytes& packed_headers) {
  const Excluded excluded;
  if (!r.text.empty() && r.text != packed_text) Mismatch("the live text records read are not the packed MSGTXT.BBS");
  if (r.header_from.size() * kHdrSize != packed_headers.size()) {
    Mismatch("the survivors are not as many as the packed headers");
  }
}

const char* const kPackNames[] = {"MSGHDR", "MSGTXT", "MSGIDX", "MSGTOIDX", "MSGINFO", "LASTREAD", "USERS"};

std::string Bbs(const std::string& stem) { return stem + ".BBS"; }

void Replace(const Options& o) {
  const int dir_fd = Open(o.msg_dir, O_RDONLY | O_DIRECTORY);
  std::vector<int> originals;
  for (const char* stem : kPackNames) originals.push_back(Open(o.msg_dir + "/" + Bbs(stem), O_RDONLY));
  std::vector<Bytes> packed;
  for (const char* stem : kPackNames) packed.push_back(LoadPacked(o, Bbs(stem)));
  const bool straight = o.text == TextWay::kWrite;
  const BaseRead r = ReadBase(o, originals[0], originals[1], originals[6], originals[5], !straight);
  CheckRead(r, packed[1], packed[0]);

  std::vector<int> copies;
  double text_ms = r.text_ms;
  for (std::size_t i = 0; i < std::size(kPackNames); ++i) {
    const std::string name = std::string(kPackNames[i]) + ".TMP";
    const int fd = Open(o.msg_dir + "/" + name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    const auto start = Clock::now();
    if (i == 1 && straight) {
      WriteLiveText(originals[1], fd, r.text_from, o);
    } else {
      const Bytes& bytes = i == 1 ? r.text : packed[i];
      WriteAt(fd, bytes.data(), bytes.size(), 0, o, name);
    }
    if (i == 1) text_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    copies.push_back(fd);
  }
  std::printf("text_ms=%.3f\n", text_ms);
  FlushAll(copies, dir_fd, o.flush);
  for (const char* stem : kPackNames) {
    const std::string from = o.msg_dir + "/" + stem + ".TMP";
    if (::rename(from.c_str(), (o.msg_dir + "/" + Bbs(stem)).c_str()) != 0) Fail("rename " + from);
  }
  FlushDirectory(dir_fd);
  for (const int fd : copies) ::close(fd);
  for (const int fd : originals) ::close(fd);
  ::close(dir_fd);
}

// One file a write-in-place pack rewrites under safe points. New record i
// comes from old record from[i] (kNone: it is new, past the old end).
struct InPlaceFile {
  std::string name;
  int fd;
  std::size_t record;
  const char* old_bytes;  // the old file as read; null for the text, read only where it lives
  std::size_t old_size;
  const Bytes* new_bytes;
  std::vector<std::uint32_t> from;
};

constexpr std::uint32_t kNone = UINT32_MAX;

// The progress record a crash-safe overwrite cannot do without: the plan
// (which headers go), written and flushed with the directory before the
// first write; and at each safe point a checkpoint (the phase and the first
// record of the next run of writes) with the old records that run will
// overwrite while they are still needed, in one of two areas by turns, so
// that a torn safe point leaves the one before it whole.
class Progress {
 public:
  // `area_bytes`: the most one safe point saves.
  Progress(const Options& o, int dir_fd, const std::vector<bool>& dropped, std::size_t area_bytes)
      : o_(o), dir_fd_(dir_fd), area_bytes_(kHead + area_bytes) {
    path_ = o.msg_dir + "/FLOOR.WIP";
    fd_ = Open(path_, O_RDWR | O_CREAT | O_EXCL, 0644);
    Bytes plan(kHead + (dropped.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < dropped.size(); ++i) {
      if (dropped[i]) plan[kHead + i / 8] = static_cast<char>(plan[kHead + i / 8] | (1 << (i % 8)));
    }
    WriteAt(fd_, plan.data(), plan.size(), 0, o, "FLOOR.WIP");
    if (::fdatasync(fd_) != 0) Fail("fdatasync FLOOR.WIP");
    FlushDirectory(dir_fd_);
    area_offset_ = (plan.size() + 4095) / 4096 * 4096;
  }
  ~Progress() { ::close(fd_); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A safe point: what was written since the last one and the checkpoint
  // with `saved` made durable before the next run writes. Sealed (the
  // checkpoint carries what its run wrote, so a resume can tell whether
  // that data reached the disk, and falls back to the checkpoint before
  // when not), both are flushed together: one wait. Otherwise the data is
  // flushed first and the checkpoint after it: two.
  void SafePoint(std::vector<int>& dirty, const Bytes& saved) {
    // A safe point flushes one file or two; a flush of the whole file
    // system would wait for whatever else is dirty on it.
    const FlushMethod method = o_.flush == FlushMethod::kSyncfs ? FlushMethod::kParallel : o_.flush;
    if (!o_.sealed_safe_points && !dirty.empty()) FlushAll(dirty, dir_fd_, method);
    Bytes record(kHead + saved.size(), 0);
    std::memcpy(record.data(), &safe_points_, sizeof safe_points_);
    std::memcpy(record.data() + kHead, saved.data(), saved.size());
    if (record.size() > area_bytes_) Mismatch("a safe point saves more than its area holds");
    WriteAt(fd_, record.data(), record.size(), area_offset_ + (safe_points_ % 2) * area_bytes_, o_, "FLOOR.WIP");
    if (o_.sealed_safe_points) {
      dirty.insert(dirty.begin(), fd_);
      FlushAll(dirty, dir_fd_, method);
    } else if (::fdatasync(fd_) != 0) {
      Fail("fdatasync FLOOR.WIP");
    }
    dirty.clear();
    ++safe_points_;
    saved_bytes_ += saved.size();
  }

  void Finish() {
    if (::unlink(path_.c_str()) != 0) Fail("unlink FLOOR.WIP");
    FlushDirectory(dir_fd_);
  }

  int safe_points() const { return safe_points_; }
  std::size_t saved_bytes() const { return saved_bytes_; }

 private:
  static constexpr std::size_t kHead = 64;
  const Options& o_;
  int dir_fd_;
  std::size_t area_bytes_;
  std::string path_;
  int fd_;
  std::size_t area_offset_ = 0;
  int safe_points_ = 0;
  std::size_t saved_bytes_ = 0;
};

bool Changed(const InPlaceFile& f, std::size_t i) {
  if (f.from[i] != i) return true;
  return f.old_bytes != nullptr &&
         std::memcmp(f.old_bytes + i * f.record, f.new_bytes->data() + i * f.record, f.record) != 0;
}

// Writes the changed records of [first, end) of `f`, a stretch of them in
// one write.
void WriteChanged(const InPlaceFile& f, std::size_t first, std::size_t end, std::vector<int>& dirty, const Options& o) {
  for (std::size_t j = first; j < end;) {
    if (!Changed(f, j)) {
      ++j;
      continue;
    }
    std::size_t stop = j + 1;
    while (stop < end && Changed(f, stop)) ++stop;
    WriteAt(f.fd, f.new_bytes->data() + j * f.record, (stop - j) * f.record, j * f.record, o, f.name);
    j = stop;
  }
  dirty.push_back(f.fd);
}

void Cut(const InPlaceFile& f, std::vector<int>& dirty) {
  if (f.new_bytes->size() >= f.old_size) return;
  if (::ftruncate(f.fd, static_cast<off_t>(f.new_bytes->size())) != 0) Fail("ftruncate " + f.name);
  dirty.push_back(f.fd);
}

void Dedupe(std::vector<int>& fds) {
  std::sort(fds.begin(), fds.end());
  fds.erase(std::unique(fds.begin(), fds.end()), fds.end());
}

// Compacts `f` with its new bytes in runs between safe points. Writing new
// record i destroys old record i; that is harmless unless old record i is
// the source of a record written since the last safe point (itself
// included, when its bytes change), whose move a crash could lose. A run
// ends before the first such record, unless that comes sooner than the save
// limit: then the run saves those records at its safe point, up to the
// limit (a larger gap costs a safe point less than the saved bytes would).
// Records whose bytes stay (the part before the first drop) are not written.
void Compact(InPlaceFile& f, Progress& progress, std::vector<int>& dirty, const Options& o) {
  const std::size_t count = f.from.size();
  const std::size_t rec = f.record;
  // Which new record each old record became (kNone when it was dropped).
  std::vector<std::uint32_t> became(f.old_size / rec, kNone);
  for (std::size_t i = 0; i < count; ++i) {
    if (f.from[i] != kNone) became[f.from[i]] = static_cast<std::uint32_t>(i);
  }
  auto needed = [&](std::size_t i, std::size_t run_start) {
    return i < became.size() && became[i] != kNone && became[i] >= run_start && Changed(f, i);
  };
  std::size_t i = 0;
  while (i < count && !Changed(f, i)) ++i;
  while (i < count) {
    const std::size_t run_start = i;
    std::size_t first_conflict = run_start;
    while (first_conflict < count && !needed(first_conflict, run_start)) ++first_conflict;
    Bytes saved;
    if (first_conflict > run_start && (first_conflict - run_start) * rec >= o.save_bytes) {
      i = first_conflict;
    } else {
      for (; i < count; ++i) {
        if (!needed(i, run_start)) continue;
        if (saved.size() + rec > o.save_bytes && i > run_start) break;
        // The old bytes of record i; a live text record's were read into
        // the new text at the place it moves to.
        const char* old = f.old_bytes != nullptr ? f.old_bytes + i * rec : f.new_bytes->data() + became[i] * rec;
        saved.insert(saved.end(), old, old + rec);
      }
    }
    // The plan itself stands for the safe point before the first run when
    // that run saves nothing.
    if (!(saved.empty() && dirty.empty() && progress.safe_points() == 0)) progress.SafePoint(dirty, saved);
    WriteChanged(f, run_start, i, dirty, o);
  }
  Cut(f, dirty);
  Dedupe(dirty);
}

// Rewrites files whose records keep their places (LASTREAD.BBS,
// USERS.BBS): every changed record is its own source, so each is saved
// whatever the runs; one safe point saves them all, then they are written.
void RewriteInPlace(const std::vector<const InPlaceFile*>& files, Progress& progress, std::vector<int>& dirty,
                    const Options& o) {
  Bytes saved;
  for (const InPlaceFile* f : files) {
    const std::size_t old_count = f->old_size / f->record;
    for (std::size_t i = 0; i < f->from.size() && i < old_count; ++i) {
      if (!Changed(*f, i)) continue;
      const char* old = f->old_bytes + i * f->record;
      saved.insert(saved.end(), old, old + f->record);
    }
  }
  progress.SafePoint(dirty, saved);
  for (const InPlaceFile* f : files) {
    WriteChanged(*f, 0, f->from.size(), dirty, o);
    Cut(*f, dirty);
  }
  Dedupe(dirty);
}

// The write-in-place pack's floor. Counted: the plan in the progress record
// (a bit per header, flushed with the directory); the text, the headers,
// LASTREAD.BBS and USERS.BBS overwritten in runs, a safe point before each
// run (a flush of what the last run wrote, then the flushed checkpoint with
// the records saved); the index files written over without safe points (a
// later run makes them again from the headers); the cuts; a last flush of
// every file; the progress record deleted and the directory flushed.
void InPlace(const Options& o) {
  const int dir_fd = Open(o.msg_dir, O_RDONLY | O_DIRECTORY);
  std::vector<int> fds;
  for (const char* stem : kPackNames) fds.push_back(Open(o.msg_dir + "/" + Bbs(stem), O_RDWR));
  std::vector<Bytes> packed;
  for (const char* stem : kPackNames) packed.push_back(LoadPacked(o, Bbs(stem)));
  const BaseRead r = ReadBase(o, fds[0], fds[1], fds[6], fds[5], true);
  CheckRead(r, packed[1], packed[0]);
  const std::size_t old_text = SizeOf(fds[1], "MSGTXT.BBS");

  // A compaction saves a record past its limit at most (a run's first); the
  // user files save every changed record at one safe point.
  Progress progress(o, dir_fd, r.dropped, std::max(o.save_bytes + kTxtSize, r.users.size() + r.lastread.size()));
  std::vector<int> dirty;
  auto identity = [](std::size_t old_count, std::size_t new_count) {
    std::vector<std::uint32_t> from(new_count);
    for (std::size_t i = 0; i < new_count; ++i) from[i] = i < old_count ? static_cast<std::uint32_t>(i) : kNone;
    return from;
  };
  InPlaceFile text{"MSGTXT.BBS", fds[1], kTxtSize, nullptr, old_text, &r.text, r.text_from};
  Compact(text, progress, dirty, o);
  InPlaceFile headers{"MSGHDR.BBS", fds[0], kHdrSize, r.headers.data(), r.headers.size(), &packed[0], r.header_from};
  Compact(headers, progress, dirty, o);
  for (const std::size_t k : {2, 3, 4}) {
    WriteAt(fds[k], packed[k].data(), packed[k].size(), 0, o, Bbs(kPackNames[k]));
    if (::ftruncate(fds[k], static_cast<off_t>(packed[k].size())) != 0) Fail("ftruncate " + Bbs(kPackNames[k]));
    dirty.push_back(fds[k]);
  }
  InPlaceFile lastread{"LASTREAD.BBS",
                       fds[5],
                       kLastReadSize,
                       r.lastread.data(),
                       r.lastread.size(),
                       &packed[5],
                       identity(r.lastread.size() / kLastReadSize, packed[5].size() / kLastReadSize)};
  InPlaceFile users{"USERS.BBS",
                    fds[6],
                    kUserSize,
                    r.users.data(),
                    r.users.size(),
                    &packed[6],
                    identity(r.users.size() / kUserSize, packed[6].size() / kUserSize)};
  RewriteInPlace({&lastread, &users}, progress, dirty, o);
  FlushAll(dirty, dir_fd, o.flush);
  progress.Finish();
  std::printf("safe_points=%d saved_bytes=%zu\n", progress.safe_points(), progress.saved_bytes());
  for (const int fd : fds) ::close(fd);
  ::close(dir_fd);
}

void Index(const Options& o) {
  const int dir_fd = Open(o.msg_dir, O_RDONLY | O_DIRECTORY);
  const int hdr_fd = Open(o.msg_dir + "/MSGHDR.BBS", O_RDONLY);
  const char* const names[] = {"MSGIDX.BBS", "MSGTOIDX.BBS", "MSGINFO.BBS"};
  std::vector<Bytes> packed;
  for (const char* name : names) packed.push_back(LoadPacked(o, name));
  // The rebuild reads every header; the bytes it writes are given.
  [[maybe_unused]] const Bytes headers = ReadWhole(hdr_fd, "MSGHDR.BBS");
  std::vector<int> fds;
  for (std::size_t k = 0; k < 3; ++k) {
    // Written over the old bytes rather than emptied first: blocks that
    // stay allocated cost no allocation and no metadata to flush. A crash
    // midway leaves files the next rebuild makes again from the headers.
    fds.push_back(Open(o.msg_dir + "/" + names[k], O_WRONLY));
    const std::size_t old_size = SizeOf(fds[k], names[k]);
    WriteAt(fds[k], packed[k].data(), packed[k].size(), 0, o, names[k]);
    if (packed[k].size() < old_size && ::ftruncate(fds[k], static_cast<off_t>(packed[k].size())) != 0) {
      Fail("ftruncate " + std::string(names[k]));
    }
  }
  FlushAll(fds, dir_fd, o.flush);
  for (const int fd : fds) ::close(fd);
  ::close(hdr_fd);
  ::close(dir_fd);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--flush=parallel") {
      o.flush = FlushMethod::kParallel;
    } else if (arg == "--flush=serial") {
      o.flush = FlushMethod::kSerial;
    } else if (arg == "--flush=syncfs") {
      o.flush = FlushMethod::kSyncfs;
    } else if (arg == "--safe-point=sealed") {
      o.sealed_safe_points = true;
    } else if (arg == "--safe-point=two-flushes") {
      o.sealed_safe_points = false;
    } else if (arg == "--no-early") {
      o.early = false;
    } else if (arg.rfind("--save-kib=", 0) == 0) {
      o.save_bytes = std::stoul(arg.substr(11)) * 1024;
    } else if (arg == "--text=write") {
      o.text = TextWay::kWrite;
    } else if (arg == "--text=map") {
      o.text = TextWay::kMap;
    } else if (arg == "--text=read") {
      o.text = TextWay::kRead;
    } else if (arg.rfind("--gap-kib=", 0) == 0) {
      o.gap_bytes = std::stoul(arg.substr(10)) * 1024;
    } else if (arg.rfind("--", 0) == 0) {
      Mismatch("unknown option " + arg);
    } else {
      words.push_back(arg);
    }
  }
  const bool index = !words.empty() && words[0] == "index";
  if (words.size() != (index ? 3u : 4u) || (!index && words[0] != "replace" && words[0] != "in-place")) {
    Mismatch(
        "usage: pack-floor replace|in-place MSGDIR PACKEDDIR DROPPED [options]\n"
        "       pack-floor index MSGDIR PACKEDDIR [options]");
  }
  o.job = words[0];
  o.msg_dir = words[1];
  o.packed_dir = words[2];
  if (!index) o.dropped = words[3];
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  if (o.job == "replace") {
    Replace(o);
  } else if (o.job == "in-place") {
    InPlace(o);
  } else {
    Index(o);
  }
  std::printf("excluded_ms=%.3f\n", g_excluded_ms);
  return 0;
}
