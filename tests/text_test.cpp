#include <gtest/gtest.h>

#include "platform/text.h"

namespace {

struct AtoICase {
  const char* text;
  int64_t expected32;
  int64_t expected64;
};

TEST(AtoI, ReadsLikeC) {
  const AtoICase cases[] = {
      {"192", 192, 192},
      {"  42abc", 42, 42},
      {"3s", 3, 3},
      {"", 0, 0},
      {"abc", 0, 0},
      {"-17", -17, -17},
      {"+8", 8, 8},
      {"\t\n 7", 7, 7},
      {"- 5", 0, 0},
      {"5000000000", INT32_MAX, 5000000000LL},
      {"-5000000000", INT32_MIN, -5000000000LL},
      {"99999999999999999999", INT32_MAX, INT64_MAX},
      {"-9223372036854775808", INT32_MIN, INT64_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::AtoI(c.text), c.expected32) << c.text;
    EXPECT_EQ(platform::AtoI64(c.text), c.expected64) << c.text;
  }
}

}  // namespace

namespace {

TEST(Trim, BlanksAndLineEnds) {
  const struct {
    const char* text;
    const char* trimmed;
    const char* end_trimmed;
  } cases[] = {
      {"  key = value \r\n", "key = value", "  key = value"},
      {"\t\n", "", ""},
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"https://127.0.0.1:8080\n", "https://127.0.0.1:8080", "https://127.0.0.1:8080"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::Trim(c.text), c.trimmed) << c.text;
    EXPECT_EQ(platform::TrimEnd(c.text), c.end_trimmed) << c.text;
  }
  EXPECT_EQ(platform::TrimEnd("Content-Range: 5 \r\n", "\r\n"), "Content-Range: 5 ");
}

TEST(MaskUrlCredentials, EveryAddressLosesItsUserPart) {
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {"http://user:secret@proxy:3128", "http://***@proxy:3128"},
      {"http=http://u:p@h:1;https=u2:p2@h2:2", "http=http://***@h:1;https=***@h2:2"},
      {"user@host", "***@host"},
      {"http://u:pa/ss@host:1/path", "http://***@host:1/path"},   // an unescaped "/" in the password
      {"http://u:p@ss@host", "http://***@host"},                   // the last "@" ends the user part
      {"localhost,u:p@internal", "localhost,***@internal"},
      {"http://proxy:3128", "http://proxy:3128"},
      {"https=secure:3129", "https=secure:3129"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::MaskUrlCredentials(c.text), c.masked) << c.text;
}

}  // namespace
