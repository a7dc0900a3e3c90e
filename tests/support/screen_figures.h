// The progress figures a run drew on its terminal, as script(1) passed the
// screen on: each figure is written between a save and a restore of the
// cursor, so that the next one overwrites it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace drovane::fixture {

struct ScreenFigure {
  std::string text;
  std::size_t at = 0;  // where its save of the cursor begins on the screen
  // Nothing else came to the screen since the figure before it, so it
  // overwrote that one.
  bool after_figure = false;
};

inline std::vector<ScreenFigure> FiguresOn(const std::string& screen) {
  const std::string save =
      "\x1b"
      "7";
  const std::string restore =
      "\x1b"
      "8";
  std::vector<ScreenFigure> figures;
  std::size_t last_end = std::string::npos;
  for (std::size_t at = screen.find(save); at != std::string::npos; at = screen.find(save, at)) {
    const std::size_t end = screen.find(restore, at + save.size());
    if (end == std::string::npos) break;
    figures.push_back({screen.substr(at + save.size(), end - at - save.size()), at, at == last_end});
    at = end + restore.size();
    last_end = at;
  }
  return figures;
}

}  // namespace drovane::fixture
