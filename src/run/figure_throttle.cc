#include "run/figure_throttle.h"

namespace drovane {

std::optional<std::string> FigureThrottle::Draw(std::string_view figure, double now) {
  if (figure.empty() || figure == shown_) return std::nullopt;
  if (drawn_any_ && now - last_drawn_ < kInterval) return std::nullopt;
  drawn_any_ = true;
  last_drawn_ = now;
  shown_ = std::string(figure);
  std::string drawn = shown_;
  if (drawn.size() < width_) drawn.append(width_ - drawn.size(), ' ');
  width_ = drawn.size();
  return drawn;
}

void FigureThrottle::Moved() {
  shown_.clear();
  width_ = 0;
}

}  // namespace drovane
