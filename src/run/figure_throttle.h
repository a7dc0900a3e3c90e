// Which progress figures reach the screen.
//
// A phase reports its figure after every block it handles, thousands of
// times in a pack that takes a fraction of a second; the screen may be a
// serial console that shows a few hundred characters a second. So a figure
// is drawn only when it differs from the one shown at the cursor, and no
// sooner than a tenth of a second after the figure drawn before it. A figure
// that comes too soon waits: a later figure takes its place, and the last
// one waiting is drawn before anything else moves the cursor on, so that a
// phase never leaves an old figure on its line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace drovane {

class FigureThrottle {
 public:
  // The least time between two figures drawn, in seconds.
  static constexpr double kInterval = 0.1;

  // What to draw at the cursor for `figure`, due at `now` (seconds on a
  // clock that never jumps), or nothing. What is drawn is the figure padded
  // with spaces to the width of what it overwrites, so that no character of
  // a longer figure before it stays on the screen.
  std::optional<std::string> Draw(std::string_view figure, double now);

  // Something else is about to be written at the cursor, at `now`. Returns
  // the figure still waiting, to draw first (whatever the interval: it is
  // the phase's last word). The next figure lands on a fresh place, so it is
  // drawn even when it equals the last one (no sooner than the interval
  // allows after this one).
  std::optional<std::string> Moved(double now);

 private:
  std::string Padded(std::string_view figure, double now);

  bool drawn_any_ = false;
  double last_drawn_ = 0;
  std::string shown_;      // the figure at the cursor, empty after a move
  std::string waiting_;    // the last figure offered too soon, or empty
  std::size_t width_ = 0;  // the columns the figure at the cursor covers
};

}  // namespace drovane
