#include "board_builder/pack_model.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>
#include <utility>

namespace drovane::fixture {

namespace {

// The records of the text file a header's text covers, cut to the file.
std::int64_t TextEnd(const HdrRecord& h, std::size_t text_records) {
  return std::min(std::int64_t{h.StartRec} + h.NumRecs, static_cast<std::int64_t>(text_records));
}

bool Overlaps(const std::vector<bool>& claimed, const HdrRecord& h) {
  for (std::int64_t r = h.StartRec; r < TextEnd(h, claimed.size()); ++r) {
    if (claimed[static_cast<std::size_t>(r)]) return true;
  }
  return false;
}

void Claim(std::vector<bool>& claimed, const HdrRecord& h) {
  for (std::int64_t r = h.StartRec; r < TextEnd(h, claimed.size()); ++r) claimed[static_cast<std::size_t>(r)] = true;
}

std::vector<bool> Survives(std::size_t headers, const std::vector<std::size_t>& survivors) {
  std::vector<bool> survives(headers, false);
  for (const std::size_t i : survivors) {
    if (i < headers) survives[i] = true;
  }
  return survives;
}

std::string Named(std::size_t i, const HdrRecord& h) {
  return "header " + std::to_string(i) + " (number " + std::to_string(h.MsgNum) + ")";
}

std::string CleanedSubject(std::string subject) {
  for (const std::string_view mark : {"Re: ", "RE: ", "(r)"}) {
    const auto at = subject.find(mark);
    if (at != std::string::npos) subject.erase(at, mark.size());
  }
  return subject;
}

// The new number of each survivor, by its position in the choice.
std::int16_t NewNumber(const std::vector<HdrRecord>& headers, const PackChoice& choice, std::size_t k) {
  return choice.renumber ? static_cast<std::int16_t>(k + 1) : headers[choice.survivors[k]].MsgNum.Get();
}

template <class T>
std::vector<std::uint8_t> Bytes(const std::vector<T>& records) {
  std::vector<std::uint8_t> bytes(records.size() * sizeof(T));
  if (!records.empty()) std::memcpy(bytes.data(), records.data(), bytes.size());
  return bytes;
}

template <class T>
T RecordAt(const std::vector<std::uint8_t>& bytes, std::size_t k) {
  T record;
  std::memcpy(&record, bytes.data() + k * sizeof(T), sizeof(T));
  return record;
}

// One named field of a record, shown as text.
template <class T>
struct Field {
  const char* name;
  std::function<std::string(const T&)> show;
};

const std::vector<Field<HdrRecord>>& HeaderFields() {
  static const std::vector<Field<HdrRecord>> kFields = {
      {"MsgNum", [](const HdrRecord& h) { return std::to_string(h.MsgNum); }},
      {"ReplyTo", [](const HdrRecord& h) { return std::to_string(h.ReplyTo); }},
      {"SeeAlsoNum", [](const HdrRecord& h) { return std::to_string(h.SeeAlsoNum); }},
      {"StartRec", [](const HdrRecord& h) { return std::to_string(h.StartRec); }},
      {"NumRecs", [](const HdrRecord& h) { return std::to_string(h.NumRecs); }},
      {"Subj", [](const HdrRecord& h) { return "\"" + std::string(h.Subj.View()) + "\""; }},
  };
  return kFields;
}

const std::vector<Field<IdxRecord>>& IdxFields() {
  static const std::vector<Field<IdxRecord>> kFields = {
      {"MsgNum", [](const IdxRecord& r) { return std::to_string(r.MsgNum); }},
      {"Board", [](const IdxRecord& r) { return std::to_string(r.Board); }},
  };
  return kFields;
}

const std::vector<Field<MsgToIdxRecord>>& ToIdxFields() {
  static const std::vector<Field<MsgToIdxRecord>> kFields = {
      {"name", [](const MsgToIdxRecord& r) { return "\"" + std::string(r.View()) + "\""; }},
  };
  return kFields;
}

const std::vector<Field<InfoRecord>>& InfoFields() {
  static const std::vector<Field<InfoRecord>> kFields = [] {
    std::vector<Field<InfoRecord>> f = {
        {"LowMsg", [](const InfoRecord& r) { return std::to_string(r.LowMsg); }},
        {"HighMsg", [](const InfoRecord& r) { return std::to_string(r.HighMsg); }},
        {"TotalActive", [](const InfoRecord& r) { return std::to_string(r.TotalActive); }},
    };
    for (int b = 0; b < kBoardCount; ++b) {
      f.push_back({"ActiveMsgs", [b](const InfoRecord& r) {
                     return "board " + std::to_string(b + 1) + ": " + std::to_string(r.ActiveMsgs[b]);
                   }});
    }
    return f;
  }();
  return kFields;
}

constexpr std::size_t kDifferencesPerFile = 5;

// The records of one file that differ, by the fields that show it, or by
// the first differing byte when no named field does.
template <class T>
void Compare(const char* file, const std::vector<std::uint8_t>& want, const std::vector<std::uint8_t>& got,
             const std::vector<Field<T>>& fields, std::vector<std::string>& out) {
  if (want.size() != got.size()) {
    out.push_back(std::string(file) + " holds " + std::to_string(got.size()) + " bytes, want " +
                  std::to_string(want.size()));
  }
  std::size_t found = 0;
  const std::size_t records = std::min(want.size(), got.size()) / sizeof(T);
  for (std::size_t k = 0; k < records && found < kDifferencesPerFile; ++k) {
    if (std::memcmp(want.data() + k * sizeof(T), got.data() + k * sizeof(T), sizeof(T)) == 0) continue;
    ++found;
    const T w = RecordAt<T>(want, k);
    const T g = RecordAt<T>(got, k);
    const std::string where = std::string(file) + " record " + std::to_string(k) + ": ";
    bool named = false;
    for (const Field<T>& field : fields) {
      const std::string ws = field.show(w);
      const std::string gs = field.show(g);
      if (ws == gs) continue;
      std::string line = where;
      line.append(field.name).append(" is ").append(gs).append(", want ").append(ws);
      out.push_back(std::move(line));
      named = true;
    }
    if (named) continue;
    std::size_t at = 0;
    while (want[k * sizeof(T) + at] == got[k * sizeof(T) + at]) ++at;
    out.push_back(where + "byte " + std::to_string(at) + " is " + std::to_string(got[k * sizeof(T) + at]) + ", want " +
                  std::to_string(want[k * sizeof(T) + at]));
  }
}

}  // namespace

HdrRecord CutToTheFile(HdrRecord h, std::size_t text_records) {
  if (h.StartRec < text_records && h.StartRec + static_cast<std::size_t>(h.NumRecs) > text_records) {
    h.NumRecs = static_cast<std::int16_t>(text_records - h.StartRec);
  }
  return h;
}

std::vector<Standing> Standings(const std::vector<HdrRecord>& headers, std::size_t text_records,
                                const std::vector<std::size_t>& survivors) {
  const std::vector<bool> survives = Survives(headers.size(), survivors);
  std::vector<bool> claimed(text_records, false);
  std::vector<Standing> standings(headers.size(), Standing::kDead);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const HdrRecord& h = headers[i];
    if (!h.IsLive()) {
      standings[i] = Standing::kDead;
    } else if (h.StartRec >= text_records) {
      standings[i] = Standing::kTextMissing;
    } else if (Overlaps(claimed, h)) {
      standings[i] = Standing::kCrossLinked;
    } else {
      standings[i] = Standing::kOwnText;
    }
    if (survives[i]) Claim(claimed, h);
  }
  return standings;
}

std::vector<std::string> SurvivorFaults(const std::vector<HdrRecord>& headers, std::size_t text_records,
                                        const std::vector<std::size_t>& survivors, bool purge) {
  std::vector<std::string> faults;
  for (std::size_t k = 0; k < survivors.size(); ++k) {
    if (survivors[k] >= headers.size() || (k > 0 && survivors[k] <= survivors[k - 1])) {
      faults.push_back("survivor " + std::to_string(k) + " is no old header in order");
      return faults;
    }
  }
  const std::vector<bool> survives = Survives(headers.size(), survivors);
  const std::vector<Standing> standings = Standings(headers, text_records, survivors);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const std::string name = Named(i, headers[i]);
    switch (standings[i]) {
      case Standing::kDead:
        if (survives[i]) faults.push_back("dead " + name + " survived");
        break;
      case Standing::kTextMissing:
        if (survives[i]) faults.push_back(name + " without text survived");
        break;
      case Standing::kCrossLinked:
        if (survives[i]) faults.push_back("cross-linked " + name + " survived");
        break;
      case Standing::kOwnText:
        if (!survives[i] && !purge) faults.push_back("live " + name + " with its own text was dropped");
        break;
    }
  }
  return faults;
}

bool PackRenumbers(bool renumber_switch, const std::vector<HdrRecord>& headers) {
  return renumber_switch || CallsForRenumbering(headers.empty() ? std::int16_t{0} : headers.back().MsgNum.Get());
}

PackedFiles ExpectedPack(const std::vector<HdrRecord>& headers, const std::vector<MsgTxtRecord>& texts,
                         const PackChoice& choice) {
  std::vector<bool> kept(texts.size(), false);
  for (const std::size_t i : choice.survivors) Claim(kept, headers[i]);
  std::vector<MsgTxtRecord> new_texts;
  std::vector<std::uint32_t> kept_before(texts.size() + 1, 0);
  for (std::size_t r = 0; r < texts.size(); ++r) {
    kept_before[r + 1] = kept_before[r] + (kept[r] ? 1 : 0);
    if (kept[r]) new_texts.push_back(texts[r]);
  }

  // Old number -> new: the first survivor with the number wins.
  std::map<std::int16_t, std::int16_t> new_number;
  for (std::size_t k = 0; k < choice.survivors.size(); ++k) {
    new_number.emplace(headers[choice.survivors[k]].MsgNum, NewNumber(headers, choice, k));
  }
  const auto translated = [&new_number](std::int16_t link) -> std::int16_t {
    const auto it = link == 0 ? new_number.end() : new_number.find(link);
    return it == new_number.end() ? std::int16_t{0} : it->second;
  };

  std::vector<HdrRecord> new_headers;
  std::vector<IdxRecord> idx;
  std::vector<MsgToIdxRecord> to_idx;
  InfoRecord info{};
  std::uint16_t low = 0;
  std::uint16_t high = 0;
  for (std::size_t k = 0; k < choice.survivors.size(); ++k) {
    HdrRecord h = CutToTheFile(headers[choice.survivors[k]], texts.size());
    h.MsgNum = NewNumber(headers, choice, k);
    h.ReplyTo = translated(h.ReplyTo);
    h.SeeAlsoNum = translated(h.SeeAlsoNum);
    h.StartRec = static_cast<std::uint16_t>(kept_before[std::min<std::size_t>(h.StartRec, texts.size())]);
    if (choice.clean) h.Subj.Assign(CleanedSubject(std::string(h.Subj.View())));
    new_headers.push_back(h);

    IdxRecord index{};
    index.MsgNum = h.MsgNum;
    index.Board = h.Board;
    idx.push_back(index);
    MsgToIdxRecord name{};
    name.Assign(h.IsReceived() ? std::string_view(kReceivedName) : h.WhoTo.View());
    to_idx.push_back(name);

    if (IsValidBoard(h.Board))
      info.ActiveMsgs[h.Board - 1] = static_cast<std::int16_t>(info.ActiveMsgs[h.Board - 1] + 1);
    const auto m = static_cast<std::uint16_t>(h.MsgNum);
    if (m != 0 && (low == 0 || m < low)) low = m;
    if (m != 0 && m > high) high = m;
  }
  info.TotalActive = static_cast<std::int16_t>(new_headers.size());
  info.LowMsg = choice.renumber ? std::int16_t{1} : static_cast<std::int16_t>(low);
  info.HighMsg = choice.renumber ? static_cast<std::int16_t>(new_headers.size()) : static_cast<std::int16_t>(high);

  return PackedFiles{Bytes(new_headers), Bytes(new_texts), Bytes(idx), Bytes(to_idx), Bytes(std::vector{info})};
}

std::vector<std::string> Differences(const PackedFiles& want, const PackedFiles& got) {
  std::vector<std::string> out;
  Compare<HdrRecord>("MSGHDR", want.hdr, got.hdr, HeaderFields(), out);
  Compare<MsgTxtRecord>("MSGTXT", want.txt, got.txt, {}, out);
  Compare<IdxRecord>("MSGIDX", want.idx, got.idx, IdxFields(), out);
  Compare<MsgToIdxRecord>("MSGTOIDX", want.to_idx, got.to_idx, ToIdxFields(), out);
  Compare<InfoRecord>("MSGINFO", want.info, got.info, InfoFields(), out);
  return out;
}

std::uint16_t MovedPointer(const std::vector<HdrRecord>& headers, const PackChoice& choice, std::uint16_t pointer) {
  if (pointer == 0) return 0;
  const std::size_t none = choice.survivors.size();
  std::size_t best = none;
  for (std::size_t k = 0; k < choice.survivors.size(); ++k) {
    const std::int16_t old = headers[choice.survivors[k]].MsgNum;
    if (old <= static_cast<int>(pointer) && (best == none || old > headers[choice.survivors[best]].MsgNum)) best = k;
  }
  return best == none ? 0 : static_cast<std::uint16_t>(NewNumber(headers, choice, best));
}

}  // namespace drovane::fixture
