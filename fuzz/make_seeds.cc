// Writes the seed corpora of the fuzz targets into DIR/pack, DIR/date and
// DIR/startup: bases laid out by the fixture builder (each under several
// sets of switches), typical and odd post dates, and configuration files
// naming the base in each form the board software writes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "board_builder/board_builder.h"
#include "board_builder/random_board.h"
#include "fuzz_input.h"

namespace {

namespace fs = std::filesystem;
namespace fx = drovane::fixture;
using drovane::fuzz::PackInput;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& dir, const std::string& name, const std::string& bytes) {
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

void PackSeeds(const fs::path& out, const fs::path& scratch) {
  using namespace drovane::fuzz;
  // The pack fuzzer repeats an input without kPurge in the other mode, so the first two sets cover
  // the in-place pack as well.
  const std::uint8_t switch_sets[] = {0, kRenumber, kPurge | kRenumber, kPurge | kInPlace,
                                      kClean | kRenumber | kInPlace};
  int n = 0;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    fx::RandomOptions options;
    // Gives 4 to 31 messages: seed 9 makes 4 + 27 = 31, and seed 10 wraps to 4 + 30 % 28 = 6.
    options.messages = 4 + static_cast<int>(seed * 3 % 28);
    options.boards = 1 + static_cast<int>(seed % 5);
    options.users = 0;
    options.past_renumber_threshold = seed % 4 == 0;
    const fx::Layout board = fx::Build(fx::RandomBoard(seed, options), scratch / std::to_string(seed));
    PackInput in;
    in.hdr = Read(board.MsgFile("MSGHDR.BBS"));
    // 65280 bytes, the largest multiple of 256 that a 16-bit length can state; JoinPackInput alone
    // would cut at 65535, inside a 256-byte block.
    in.txt = Read(board.MsgFile("MSGTXT.BBS")).substr(0, 0xFFFF / 256 * 256);
    // The boards that carry messages; the rest of a short file counts as
    // boards without rules.
    in.cfg = Read(board.SysFile("MSGCFG.DAT")).substr(0, 148 * 6);
    in.info = Read(board.MsgFile("MSGINFO.BBS"));
    // Headers too long for the length field are skipped, not cut; n stays put, so the file numbers
    // have no gap.
    if (in.hdr.size() > 0xFFFF) continue;
    for (const std::uint8_t switches : switch_sets) {
      in.switches = switches;
      Put(out, "base-" + std::to_string(++n), JoinPackInput(in));
    }
  }
}

void DateSeeds(const fs::path& out) {
  // Two digits below 80 mean 20xx to the fuzzer: 02-29-00 is a leap day of 2000, 02-29-01 no date
  // at all. A text not 8 long counts as the first of the clock's month.
  const char* dates[] = {"01-15-24", "12-31-79", "02-29-00", "02-29-01", "13-01-24", " 1- 5-24",
                         "ab-cd-ef", "1-5-24",   "00-00-00", "+1-01-99", "07-04-76", ""};
  int n = 0;
  for (const char* date : dates) {
    std::uint8_t bytes[26] = {};
    const std::int32_t numbers[3] = {2024, 2, 29};
    std::memcpy(bytes, numbers, sizeof numbers);
    // The low three bits say which numbers DayNumber takes raw. With bit 0 set the year stays 2024
    // and 29 February is valid; with it clear the year folds to 1590 + 2024 = 3614, no leap year,
    // and the date must be refused.
    bytes[12] = static_cast<std::uint8_t>(n % 8);
    // A length byte and the characters, as the header's date field holds them.
    const std::string_view text(date);
    bytes[13] = static_cast<std::uint8_t>(text.size());
    // At most 8 characters fit here, since the clock's year starts at byte 22.
    std::copy(text.begin(), text.end(), bytes + 14);
    bytes[22] = static_cast<std::uint8_t>(44 + n);  // 2024 and on
    bytes[24] = static_cast<std::uint8_t>(n);
    // The fuzzer takes this modulo the length of the month and adds 1: n = 11 gives 33 % 31 + 1,
    // the 3rd of December 2035.
    bytes[25] = static_cast<std::uint8_t>(n * 3);
    Put(out, "date-" + std::to_string(++n), std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
  }
}

void StartupSeeds(const fs::path& out, const fs::path& scratch) {
  const fx::MsgPathForm forms[] = {fx::MsgPathForm::kAbsolute, fx::MsgPathForm::kNoTrailingSeparator,
                                   fx::MsgPathForm::kBackslashes, fx::MsgPathForm::kRelative,
                                   fx::MsgPathForm::kRelativeBackslashes};
  int n = 0;
  for (const fx::MsgPathForm form : forms) {
    fx::Description d;
    d.settings.msg_path_form = form;
    const fx::Layout board = fx::Build(d, scratch / ("startup-" + std::to_string(n)));
    // Counted up between the two uses: the board in startup-0 becomes config-1. The count runs on
    // into the next loop, so no board directory is used twice.
    ++n;
    // The leading byte places the file for the start-up fuzzer: 0 in the working directory, 1 in
    // the system directory, 2 in both.
    Put(out, "config-" + std::to_string(n),
        std::string(1, static_cast<char>(n % 3)) + Read(board.SysFile("MORVACFG.DAT")));
  }
  for (const char* path : {"C:\\MSG\\", "c:msg", "Q:\\BBS\\MSG\\", "", "\\\\server\\share\\"}) {
    fx::Description d;
    d.settings.msg_path = path;
    const fx::Layout board = fx::Build(d, scratch / ("startup-" + std::to_string(n)));
    ++n;
    Put(out, "config-" + std::to_string(n),
        std::string(1, static_cast<char>(n % 3)) + Read(board.SysFile("MORVACFG.DAT")));
  }
  Put(out, "config-short", std::string(1, '\0') + std::string(830, 'x'));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const fs::path scratch = dir / "scratch";
  // Put opens files but creates no directories, so these must exist first.
  for (const char* target : {"pack", "date", "startup"}) fs::create_directories(dir / target);
  PackSeeds(dir / "pack", scratch);
  DateSeeds(dir / "date");
  StartupSeeds(dir / "startup", scratch);
  // The boards are needed only until their files are read into seeds; scratch lies beside the
  // corpora, so none of it counts as a seed.
  fs::remove_all(scratch);
  return 0;
}
