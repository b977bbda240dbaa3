/*
 * Checks over tables of formats that one value fills at most one matching placeholder, that
 * unmatched placeholders come out as literal text, and that inspection sorts them into three
 * counts.
 */
#include <gtest/gtest.h>

#include "platform/safe_format.h"

namespace {

// Only %% is still collapsed after the number is placed. 2.25 is exact in binary, so %.1f meets a
// true tie and rounds to even, giving 2.2.
TEST(SafeFormat, NumberFormatsTakeOnlyTheirFirstNumberPlaceholder) {
  const struct {
    const char* format;
    double value;
    const char* expected;
  } cases[] = {
      {"Installing, please wait... %0.f%% completed", 42.0, "Installing, please wait... 42% completed"},
      {"Space available : %.1fGB", 95.34, "Space available : 95.3GB"},
      {"%5.2f|", 3.14159, " 3.14|"},
      {"%f %f", 1.0, "1.000000 %f"},
      {"%s and %d and %n %p %.1f", 2.25, "%s and %d and %n %p 2.2"},
      {"no placeholder", 7.0, "no placeholder"},
      {"100%%", 1.0, "100%"},
      {"trailing %", 1.0, "trailing %"},
      {"%999999.999999f", 1.5, nullptr},  // clamped, never a huge buffer
  };
  for (const auto& c : cases) {
    const std::string out = platform::FormatNumber(c.format, c.value);
    // A null expected cannot be compared with a string, so that row checks only a length bound and
    // that the value's digits survive.
    if (c.expected) {
      EXPECT_EQ(out, c.expected) << c.format;
    } else {
      EXPECT_LT(out.size(), 200u) << c.format;
      EXPECT_NE(out.find("1.5"), std::string::npos) << out;
    }
  }
}

TEST(SafeFormat, TextFormatsTakeOnlyAPlainS) {
  EXPECT_EQ(platform::FormatText("Space required : %s", "1.2 GB"), "Space required : 1.2 GB");
  EXPECT_EQ(platform::FormatText("Space required", "x"), "Space required");
  EXPECT_EQ(platform::FormatText("%s/%s %.1f %d%%", "a"), "a/%s %.1f %d%");
  // A width or flag stops %s from matching, so both stay as written.
  EXPECT_EQ(platform::FormatText("%10s %-s", "a"), "%10s %-s");
}

TEST(SafeFormat, InspectCountsEachKind) {
  const struct {
    const char* format;
    // %d counts as other, not number; so does a lone %, while %% counts nowhere.
    int number, text, other;
  } cases[] = {
      {"%0.f%%", 1, 0, 0},
      {"Space available : %.1fGB", 1, 0, 0},
      {"需要空间：%s", 0, 1, 0},
      {"%s %s", 0, 2, 0},
      {"%d %x %n", 0, 0, 3},
      {"50% off", 0, 0, 1},
      {"%", 0, 0, 1},
      {"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    const platform::FormatShape s = platform::InspectFormat(c.format);
    EXPECT_EQ(s.number, c.number) << c.format;
    EXPECT_EQ(s.text, c.text) << c.format;
    EXPECT_EQ(s.other, c.other) << c.format;
  }
}

}  // namespace
