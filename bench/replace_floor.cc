// The least a safe replacement of a set of files can cost, for the
// benchmark to set beside a pack: every named file of DIR is read whole and
// written to NAME.TMP (created exclusively), each copy is flushed, renamed
// over its original while the original is still held open (as a pack holds
// its base), the directory is flushed, and the originals are let go. A pack
// does all of this and more (it also drops, renumbers and indexes), so its
// time over this one is what the pack adds to the unavoidable.
//
//   replace-floor DIR NAME...
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "replace-floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void CopyWhole(int from, int to, const std::string& name) {
  std::vector<char> buffer(128 * 1024);
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(from, buffer.data(), buffer.size(), offset);
    if (got < 0) Fail("read " + name);
    if (got == 0) return;
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = ::pwrite(to, buffer.data() + put, static_cast<std::size_t>(got - put), offset + put);
      if (n < 0) Fail("write " + name + ".TMP");
      put += n;
    }
    offset += got;
  }
}

void Flush(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0 || ::fsync(fd) != 0 || ::close(fd) != 0) Fail("flush " + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: replace-floor DIR NAME...\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::vector<std::string> names(argv + 2, argv + argc);
  std::vector<int> originals;
  for (const std::string& name : names) {
    const int from = ::open((dir + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW);
    if (from < 0) Fail("open " + name);
    originals.push_back(from);
    const int to = ::open((dir + "/" + name + ".TMP").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (to < 0) Fail("create " + name + ".TMP");
    CopyWhole(from, to, name);
    if (::close(to) != 0) Fail("close " + name + ".TMP");
  }
  for (const std::string& name : names) Flush(dir + "/" + name + ".TMP", O_RDONLY);
  for (const std::string& name : names) {
    if (::rename((dir + "/" + name + ".TMP").c_str(), (dir + "/" + name).c_str()) != 0) Fail("rename " + name);
  }
  Flush(dir, O_RDONLY | O_DIRECTORY);
  for (const int fd : originals) ::close(fd);
  return 0;
}
