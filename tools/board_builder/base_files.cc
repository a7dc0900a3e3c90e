#include "board_builder/base_files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace drovane::fixture {

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("error reading " + path.string());
  return bytes;
}

std::string ReadText(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path.string());
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream buffers its output, so closing before the test lets a failure of the final flush
  // show in the stream state too.
  out.close();
  if (!out) throw std::runtime_error("error writing " + path.string());
}

void CreateBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  const auto fail = [&](const char* what) {
    throw std::runtime_error(std::string("cannot ") + what + " " + path.string() + ": " + std::strerror(errno));
  };
#ifdef _WIN32
  // Windows has no links a board maker's user would plant; the name is
  // cleared and the file created anew all the same.
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) fail("remove");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) fail("create");
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) fail("write");
#else
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("remove");
  // O_EXCL makes the open fail if the name has come back since the unlink, so an existing file is
  // not written through.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) fail("create");
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked: if it takes 4096 of 10000, done becomes 4096 and the
    // next call offers the remaining 5904.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // close can change errno, so the cause is kept and put back before fail reads it. A write
      // that returns zero sets no errno and is reported as EIO.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      errno = error;
      fail("write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) fail("write");
#endif
}

std::optional<std::filesystem::path> FindFile(const std::filesystem::path& dir, std::string_view name) {
  const auto folded = [](std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
  };
  const std::string wanted = folded(name);
  std::error_code ec;
  // With ec, a directory that cannot be opened gives an empty range, so a missing one ends in
  // nullopt.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (folded(entry.path().filename().string()) == wanted) return entry.path();
  }
  return std::nullopt;
}

std::vector<std::string> Texts(const std::vector<MsgToIdxRecord>& records) {
  std::vector<std::string> texts;
  texts.reserve(records.size());
  for (const auto& r : records) texts.push_back(Text(r));
  return texts;
}

IndexFiles ExpectedIndex(const std::vector<HdrRecord>& headers) {
  IndexFiles files;
  std::uint16_t low = 0;
  std::uint16_t high = 0;
  std::uint16_t count = 0;
  std::uint16_t per_board[kBoardCount] = {};
  for (const HdrRecord& h : headers) {
    ++count;
    if (h.Board >= 1 && h.Board <= kBoardCount) ++per_board[h.Board - 1];
    IdxRecord idx{};
    idx.MsgNum = h.MsgNum;
    idx.Board = h.Board;
    files.idx.push_back(idx);
    const auto num = static_cast<std::uint16_t>(h.MsgNum.Get());
    if (low == 0) low = num;
    if (num < low) low = num;
    if (high == 0) high = num;
    if (num > high) high = num;
    MsgToIdxRecord to{};
    to.Assign(h.IsReceived() ? std::string_view(kReceivedName) : h.WhoTo.View());
    files.to_idx.push_back(to);
  }
  files.info.LowMsg = static_cast<std::int16_t>(low);
  files.info.HighMsg = static_cast<std::int16_t>(high);
  files.info.TotalActive = static_cast<std::int16_t>(count);
  for (int b = 0; b < kBoardCount; ++b) files.info.ActiveMsgs[b] = static_cast<std::int16_t>(per_board[b]);
  return files;
}

}  // namespace drovane::fixture
