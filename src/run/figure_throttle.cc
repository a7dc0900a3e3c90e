/*
 * Decides whether a progress figure is drawn now, held back or dropped; both drawing paths end in
 * Padded, which updates the shared state.
 */
#include "run/figure_throttle.h"

namespace drovane {

std::optional<std::string> FigureThrottle::Draw(std::string_view figure, double now) {
  if (figure.empty()) return std::nullopt;
  if (figure == shown_) {
    // The screen is already right, so an older waiting figure must not be drawn later by Moved.
    waiting_.clear();
    return std::nullopt;
  }
  if (drawn_any_ && now - last_drawn_ < kInterval) {
    waiting_ = std::string(figure);
    return std::nullopt;
  }
  return Padded(figure, now);
}

std::optional<std::string> FigureThrottle::Moved(double now) {
  std::optional<std::string> last;
  if (!waiting_.empty()) last = Padded(waiting_, now);
  shown_.clear();
  width_ = 0;
  return last;
}

std::string FigureThrottle::Padded(std::string_view figure, double now) {
  drawn_any_ = true;
  last_drawn_ = now;
  shown_ = std::string(figure);
  waiting_.clear();
  std::string drawn = shown_;
  // After "100%", "5%" gets two trailing spaces.
  if (drawn.size() < width_) drawn.append(width_ - drawn.size(), ' ');
  width_ = drawn.size();
  return drawn;
}

}  // namespace drovane
