#include "board_builder/random_board.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace drovane::fixture {
namespace {

// SplitMix64 with plain modulo reduction: tiny, and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 to n - 1; 0 when n is 0 or less.
  int Below(int n) { return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  // Below(100) gives 0 to 99, so a share of 0 never passes and 100 always does. A draw is spent
  // either way.
  bool Percent(int pct) { return Below(100) < pct; }
  template <class T, std::size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[static_cast<std::size_t>(Below(static_cast<int>(N)))];
  }

 private:
  std::uint64_t state_;
};

constexpr std::array<std::string_view, 16> kFirstNames = {"Ann",  "Bob",  "Carla", "Dieter", "Eva", "Femi",
                                                          "Gus",  "Hana", "Ivo",   "Jules",  "Kim", "Lars",
                                                          "Mona", "Nils", "Olga",  "Pia"};
constexpr std::array<std::string_view, 12> kLastNames = {"Archer", "Brandt", "Costa", "Dahl",   "Eriksen", "Fox",
                                                         "Grant",  "Holm",   "Ito",   "Jansen", "Kovacs",  "Lund"};
// Exactly 35 and 72 characters: names and subjects that fill their fields.
constexpr std::string_view kLongestName = "Maximilian Bartholomew Featherstone";
constexpr std::string_view kLongestSubject = "A subject that fills every one of the seventy-two characters of its fiel";
static_assert(kLongestName.size() == 35 && kLongestSubject.size() == 72);

constexpr std::array<std::string_view, 12> kTopics = {"Welcome to the board", "Modem settings for 14400",
                                                      "Sysop notes",          "For sale: 2400 baud modem",
                                                      "Door games tonight",   "Echomail problems",
                                                      "New file area",        "Meeting on Friday",
                                                      "Offline reader help",  "Weekly chat",
                                                      "Upload ratios",        "Lost password"};
constexpr std::array<std::string_view, 6> kReplyMarks = {"Re: ", "RE: ", "(r)", "Re: Re: ", "re: ", "Re:"};
constexpr std::array<std::string_view, 8> kOddDates = {"1-5-24",   "12-1-99", "13-01-24", "02-30-23",
                                                       "ab-cd-ef", "",        "1-15-24",  "00-00-00"};
constexpr std::array<std::uint16_t, 6> kKillOld = {0, 30, 60, 90, 180, 365};
constexpr std::array<std::uint16_t, 4> kKillRcvd = {0, 7, 14, 30};

std::string PersonName(Random& r) {
  if (r.Percent(3)) return std::string(kLongestName);
  return std::string(r.Pick(kFirstNames)) + " " + std::string(r.Pick(kLastNames));
}

std::string Subject(Random& r) {
  if (r.Percent(3)) return std::string(kLongestSubject);
  std::string subject(r.Pick(kTopics));
  if (r.Percent(30)) subject += " #" + std::to_string(1 + r.Below(99));
  return subject;
}

std::string PostTime(Random& r) {
  const int h = r.Below(24);
  const int m = r.Below(60);
  return (h < 10 ? "0" : "") + std::to_string(h) + ":" + (m < 10 ? "0" : "") + std::to_string(m);
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::invalid_argument(std::string("random board: ") + what);
}

}  // namespace

Description RandomBoard(std::uint64_t seed, const RandomOptions& o) {
  Check(o.messages >= 0 && o.messages <= 32767, "messages must be 0 to 32767");
  Check(o.boards >= 1 && o.boards <= kBoardCount, "boards must be 1 to 200");
  Check(o.users >= 0, "users must not be negative");
  Check(o.text_records >= 0 && o.text_records <= 65535, "text records must be 0 to 65535");
  const int total_text = o.text_records > 0 ? o.text_records : std::min(65535, 3 * o.messages);
  Check(total_text >= o.messages, "text records must be at least the number of messages");

  Random r(seed);
  Description d;
  d.settings.today = o.today.value_or(Today());
  d.settings.info_counts = InfoCounts::kLiveMessages;
  d.settings.text_order = TextOrder::kCustom;

  for (int b = 1; b <= o.boards; ++b) {
    Board board;
    board.number = b;
    board.name = "Area " + std::to_string(b) + ": " + std::string(r.Pick(kTopics));
    board.kill_old = r.Pick(kKillOld);
    board.kill_rcvd = r.Pick(kKillRcvd);
    d.boards.push_back(board);
  }

  // Numbers rise with the gaps that earlier packs and deletions left.
  const int m_count = o.messages;
  std::vector<int> nums(static_cast<std::size_t>(m_count));
  int slack = 32767 - m_count;
  int next = 1 + r.Below(std::min(slack, 20) + 1);
  slack -= next - 1;
  for (int& n : nums) {
    n = next;
    const int gap = slack > 0 && r.Percent(20) ? 1 + r.Below(std::min(slack, 3)) : 0;
    slack -= gap;
    next += 1 + gap;
  }
  if (o.past_renumber_threshold && m_count > 0 && nums.back() <= kAutoRenumberAbove) {
    const int shift = kAutoRenumberAbove + 1 - nums.back() + r.Below(32767 - kAutoRenumberAbove);
    for (int& n : nums) n += shift;
  }

  // Headers: board, age, attributes, replies, bad fields.
  std::vector<bool> cross(static_cast<std::size_t>(m_count), false);
  for (int i = 0; i < m_count; ++i) {
    Message m;
    m.num = nums[static_cast<std::size_t>(i)];
    m.board = 1 + r.Below(o.boards);
    m.from = PersonName(r);
    m.to = r.Percent(30) ? "All" : PersonName(r);
    m.subject = Subject(r);
    m.time = PostTime(r);
    if (r.Percent(20)) m.attr = static_cast<std::uint8_t>(r.Next() & 0xEE);  // bits the tool only carries
    if (r.Percent(o.received_pct)) m.attr |= kAttrReceived;
    if (r.Percent(o.deleted_pct)) m.attr |= kAttrDeleted;

    if (i > 0 && r.Percent(o.reply_pct)) {
      const int j = i - 1 - r.Below(std::min(i, 30));
      Message& original = d.messages[static_cast<std::size_t>(j)];
      m.reply_to = r.Percent(o.dangling_reply_pct) ? r.Below(m.num) : original.num;  // now and then a purged message
      if (r.Percent(80) && original.board >= 1 && original.board <= o.boards) m.board = original.board;
      m.subject = (std::string(r.Pick(kReplyMarks)) + original.subject).substr(0, 72);
      if (original.see_also == 0) original.see_also = m.num;
    }

    const Board& settings = d.boards[static_cast<std::size_t>(m.board - 1)];
    int limit = settings.kill_old;
    if ((m.attr & kAttrReceived) && settings.kill_rcvd != 0 && (limit == 0 || settings.kill_rcvd < limit)) {
      limit = settings.kill_rcvd;
    }
    // Survivors may sit exactly on the limit; expired ones lie past it.
    m.age = r.Percent(o.expired_pct) ? (limit != 0 ? limit : 365) + 1 + r.Below(200)
                                     : (limit != 0 ? r.Below(limit + 1) : r.Below(120));
    if (r.Percent(o.odd_date_pct)) m.date = std::string(r.Pick(kOddDates));

    if (r.Percent(o.bad_header_pct)) {
      if (r.Percent(50)) {
        m.board = r.Percent(50) ? 0 : 201 + r.Below(55);
      } else {
        m.num_recs = -r.Below(3);  // its text stays in the file, claimed by nobody
      }
    }
    if (i > 0 && !m.num_recs && r.Percent(o.cross_linked_pct)) cross[static_cast<std::size_t>(i)] = true;
    m.text_records = cross[static_cast<std::size_t>(i)] ? 0 : 1;
    d.messages.push_back(m);
  }

  // The text records past one per message go to longer texts and free space.
  int laying = 0;
  for (const Message& m : d.messages) laying += m.text_records;
  if (m_count == 0) {
    d.settings.free_text_at_end = total_text;
  } else {
    for (int rest = total_text - laying; rest > 0; --rest) {
      Message& m = d.messages[static_cast<std::size_t>(r.Below(m_count))];
      if (m.text_records == 0 || r.Percent(o.free_text_pct)) {
        ++m.free_before;
      } else {
        ++m.text_records;
      }
    }
  }

  // Texts in header order, with some neighbours swapped.
  std::vector<std::size_t> order(static_cast<std::size_t>(m_count));
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (std::size_t k = 0; k + 1 < order.size(); ++k) {
    if (r.Percent(o.out_of_order_pct)) {
      std::swap(order[k], order[k + 1]);
      ++k;
    }
  }
  d.settings.custom_text_order = order;

  // Cross-links point into the text of an earlier message.
  std::vector<int> start(static_cast<std::size_t>(m_count), 0);
  int position = 0;
  for (std::size_t i : order) {
    position += d.messages[i].free_before;
    start[i] = position;
    position += d.messages[i].text_records;
  }
  for (int i = 0; i < m_count; ++i) {
    if (!cross[static_cast<std::size_t>(i)]) continue;
    Message& m = d.messages[static_cast<std::size_t>(i)];
    int j = i - 1;
    while (j > 0 && j > i - 30 && d.messages[static_cast<std::size_t>(j)].text_records == 0) --j;
    const Message& target = d.messages[static_cast<std::size_t>(j)];
    m.start_rec = start[static_cast<std::size_t>(j)] + r.Below(target.text_records);
    m.num_recs = 1 + r.Below(3);
  }

  // KeepCnt below the live count on some boards, so the count rule bites.
  std::vector<int> live(static_cast<std::size_t>(o.boards) + 1, 0);
  std::vector<std::vector<int>> numbers_on(static_cast<std::size_t>(o.boards) + 1);
  for (const Message& m : d.messages) {
    if (m.board < 1 || m.board > o.boards) continue;
    numbers_on[static_cast<std::size_t>(m.board)].push_back(m.num);
    if (!(m.attr & kAttrDeleted) && m.num_recs.value_or(1) >= 1) ++live[static_cast<std::size_t>(m.board)];
  }
  for (Board& board : d.boards) {
    const int count = live[static_cast<std::size_t>(board.number)];
    if (count >= 2 && r.Percent(o.keep_cnt_boards_pct)) {
      board.keep_cnt = static_cast<std::uint16_t>(std::max(1, count * (50 + r.Below(40)) / 100));
    }
  }

  // Users: pointers on messages, in gaps, at 0 and past the last message.
  const int last = m_count > 0 ? nums.back() : 0;
  const auto some_number = [&](const std::vector<int>& on) -> std::uint16_t {
    if (r.Percent(10) || on.empty()) return static_cast<std::uint16_t>(r.Below(last + 100));
    return static_cast<std::uint16_t>(on[static_cast<std::size_t>(r.Below(static_cast<int>(on.size())))]);
  };
  for (int k = 0; k < o.users; ++k) {
    User u;
    u.name = PersonName(r);
    u.high_msg_read = r.Percent(10)  ? 0
                      : r.Percent(5) ? static_cast<std::uint16_t>(last + 1 + r.Below(50))
                                     : some_number(nums);
    for (int b = 1; b <= o.boards; ++b) {
      if (r.Percent(75)) u.last_read[b] = some_number(numbers_on[static_cast<std::size_t>(b)]);
    }
    if (r.Percent(5)) u.last_read[kBoardCount] = static_cast<std::uint16_t>(r.Below(last + 1));
    d.users.push_back(u);
  }
  return d;
}

}  // namespace drovane::fixture
