// Which progress figures reach the screen: changed ones, at most ten a
// second and the last one before the cursor moves on, padded over a longer
// figure before them.
#include "run/figure_throttle.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace drovane {
namespace {

// One call on the throttle and the result it must give. The time is handed in with the call, so
// the cases cover a minute of figures without waiting.
struct Step {
  std::string figure;  // "" stands for a move of the cursor instead
  // In seconds. Only the gaps between steps count, so a case may start at 100.0 as well as at 0.
  double now;
  // The exact text with its padding; nullopt means the call must draw nothing.
  std::optional<std::string> drawn;  // for a move: what it draws first
};

TEST(FigureThrottle, DrawsChangedFiguresAtMostTenTimesASecond) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // In the case of the last figure waiting, "100%" at 0.02 replaces the held " 50%", and the move
  // at 0.03 draws it. That draw restarts the interval, so "  0%" at 0.05 is held until the move at
  // 0.06, and the move at 0.07 finds nothing left.
  const Case cases[] = {
      {"the first figure is drawn at once", {{"  5%", 100.0, "  5%"}}},
      {"one that comes too soon is dropped, the next in time is drawn",
       {{"  5%", 0.0, "  5%"}, {"  6%", 0.05, std::nullopt}, {"  7%", 0.0999, std::nullopt}, {"  8%", 0.1, "  8%"}}},
      {"the interval runs from the last figure drawn, not the last offered",
       {{"  1%", 0.0, "  1%"},
        {"  2%", 0.09, std::nullopt},
        {"  3%", 0.15, "  3%"},
        {"  4%", 0.2, std::nullopt},
        {"  5%", 0.25, "  5%"}}},
      {"an unchanged figure is not drawn again, however late",
       {{"  5%", 0.0, "  5%"}, {"  5%", 1.0, std::nullopt}, {"  5%", 60.0, std::nullopt}, {"  6%", 60.0, "  6%"}}},
      {"a figure equal to one before the last is drawn",
       {{"  5%", 0.0, "  5%"}, {"  6%", 1.0, "  6%"}, {"  5%", 2.0, "  5%"}}},
      {"a shorter figure covers the longer one before it",
       {{"   100%", 0.0, "   100%"}, {"  1%", 1.0, "  1%   "}, {"  2%", 2.0, "  2%   "}}},
      {"after a move the same figure is drawn again, unpadded",
       {{"   100%", 0.0, "   100%"},
        {"", 0.5, std::nullopt},
        {"   100%", 1.0, "   100%"},
        {"", 1.5, std::nullopt},
        {"  1%", 2.0, "  1%"}}},
      {"a move does not shorten the interval",
       {{"  5%", 0.0, "  5%"}, {"", 0.01, std::nullopt}, {"  5%", 0.02, std::nullopt}, {"  5%", 0.1, "  5%"}}},
      {"thousands of figures in a fraction of a second draw a handful",
       {{"  0%", 0.0, "  0%"},
        {"  1%", 0.001, std::nullopt},
        {"  50%", 0.05, std::nullopt},
        {"  99%", 0.099, std::nullopt},
        {"  100%", 0.1, "  100%"},
        {"  100%", 0.2, std::nullopt}}},
      {"the last figure waiting is drawn before a move, however soon",
       {{"  0%", 0.0, "  0%"},
        {" 50%", 0.01, std::nullopt},
        {"100%", 0.02, std::nullopt},
        {"", 0.03, "100%"},
        {"  0%", 0.05, std::nullopt},
        {"", 0.06, "  0%"},
        {"", 0.07, std::nullopt}}},
      {"a figure drawn in time leaves nothing waiting",
       {{"  1%", 0.0, "  1%"}, {"  2%", 0.05, std::nullopt}, {"  3%", 0.2, "  3%"}, {"", 0.21, std::nullopt}}},
      {"the figure shown again leaves nothing waiting",
       {{"  5%", 0.0, "  5%"}, {"  6%", 0.01, std::nullopt}, {"  5%", 0.02, std::nullopt}, {"", 0.03, std::nullopt}}},
      {"the interval runs from a figure drawn before a move",
       {{"  1%", 0.0, "  1%"},
        {"  2%", 0.05, std::nullopt},
        {"", 0.08, "  2%"},
        {"  1%", 0.15, std::nullopt},
        {"  1%", 0.19, "  1%"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new throttle for each case, since the last figure, its time and its width carry over from
    // call to call.
    FigureThrottle throttle;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.figure.empty()) {
        EXPECT_EQ(throttle.Moved(step.now), step.drawn) << "move at step " << i;
        continue;
      }
      EXPECT_EQ(throttle.Draw(step.figure, step.now), step.drawn) << "step " << i;
    }
  }
}

// An empty figure must not start the interval either: the real one offered at the same moment is
// still drawn.
TEST(FigureThrottle, NoFigureIsNothingToDraw) {
  FigureThrottle throttle;
  EXPECT_EQ(throttle.Draw("", 0.0), std::nullopt);
  EXPECT_EQ(throttle.Draw("  1%", 0.0), "  1%");
}

// Over any run, the figures drawn are at most one plus ten per second of
// it, whatever the rate they are offered at.
TEST(FigureThrottle, TheBoundHoldsAtEveryRate) {
  for (const double every : {0.0001, 0.01, 0.033, 0.0999, 0.1, 0.25}) {
    SCOPED_TRACE(every);
    FigureThrottle throttle;
    int drawn = 0;
    const int offers = 5000;
    for (int i = 0; i < offers; ++i) {
      // The number makes each figure differ from the one before, so only the interval can hold one
      // back.
      if (throttle.Draw("  " + std::to_string(i) + "%", i * every)) ++drawn;
    }
    // 5000 offers have 4999 gaps between them.
    const double seconds = (offers - 1) * every;
    // The 1 is the draw at time zero. The small addend keeps a product that rounds to just under a
    // whole number from being cut down by the cast.
    EXPECT_LE(drawn, 1 + static_cast<int>(seconds * 10 + 1e-9));
    // Offers every 0.0999 s just miss the interval, so about every second one is drawn, some 2500
    // against a floor of 2247; hence a factor below one half. At 0.25 s the product exceeds the
    // offers, and min then demands that all 5000 are drawn.
    EXPECT_GE(drawn, std::min(offers, static_cast<int>(seconds * 10 * 0.45)));
  }
}

}  // namespace
}  // namespace drovane
