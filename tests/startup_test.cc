/*
 * Checks that Error_message puts the label of a number's class before its text, and shows the bare
 * number where there is no text (18) or no known class (300, -3).
 */
#include <gtest/gtest.h>

#include "driver/exit_handler.h"
#include "driver/run_log.h"

namespace drovane {
namespace {

TEST(ErrorMessage, ClassLabelAndText) {
  EXPECT_EQ(Error_message(2), "DOS ERROR      :File not found");
  EXPECT_EQ(Error_message(18), "DOS ERROR      :18");
  EXPECT_EQ(Error_message(300), "UNKNOWN ERROR  :300");
  EXPECT_EQ(Error_message(101), "I/O ERROR      :Disk write error");
  EXPECT_EQ(Error_message(150), "CRITICAL ERROR :Disk is write-protected");
  EXPECT_EQ(Error_message(203), "FATAL ERROR    :Heap overflow (Not enough memory to run)");
  EXPECT_EQ(Error_message(-3), "UNKNOWN ERROR  :-3");
}

}  // namespace
}  // namespace drovane
