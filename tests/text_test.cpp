#include <gtest/gtest.h>

#include "platform/proxy_settings.h"
#include "platform/text.h"
#include "test_support.h"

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
      // The ";" after "h:1" could be part of a password: both addresses are
      // masked together (the proxy list of the environment is masked one
      // address at a time before it is joined).
      {"http=http://u:p@h:1;https=u2:p2@h2:2", "http=http://***@h2:2"},
      {"user@host", "***@host"},
      {"http://u:pa/ss@host:1/path", "http://***@host:1/path"},   // an unescaped "/" in the password
      {"http://u:p@ss@host", "http://***@host"},                   // the last "@" ends the user part
      // Which separator ends the entries before a user part cannot be told
      // from one in a password: the stretch is masked from its start.
      {"localhost,u:p@internal", "***@internal"},
      // Passwords holding the list's separators, blanks and "@".
      {"http=http://bob:pa,ss;word@h:1", "http=http://***@h:1"},
      {"http://bob:pa ss@h", "http://***@h"},
      {"http://bob:p;a,s s@w@h:3128", "http://***@h:3128"},
      {"https=bob:pa,ss;x@h2", "https=***@h2"},
      {"bob:pa,ss@host", "***@host"},
      {"http=http://a:x;y@h1:1;https=http://b:z,w@h2:2", "http=http://***@h1:1;https=http://***@h2:2"},
      {"http://proxy:3128", "http://proxy:3128"},
      {"https=secure:3129", "https=secure:3129"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::MaskUrlCredentials(c.text), c.masked) << c.text;
}

// One address: everything between the scheme (or "name=") and its last "@"
// is masked, whatever it holds; no character of the password is left.
TEST(MaskAddressCredentials, NoPartOfAPasswordIsLeft) {
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {"http://bob:pa,ss;word@proxy:3128", "http://***@proxy:3128"},
      {"http://bob:a b\tc@proxy", "http://***@proxy"},
      {"http://bob:x@y@z@proxy", "http://***@proxy"},
      {"http://bob:s3://x@proxy", "http://***@proxy"},
      {"bob:pa;ss@proxy:1", "***@proxy:1"},
      {"http://proxy:3128", "http://proxy:3128"},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string masked = platform::MaskAddressCredentials(c.text);
    EXPECT_EQ(masked, c.masked) << c.text;
  }
}

// The proxy list of the environment, as the log gets it: each address is
// masked on its own, so no fragment of a password holding separators,
// blanks or "@" is left.
TEST(ProxySettings, TheEnvironmentsListCarriesNoPasswordFragment) {
  const struct {
    const char* http;
    const char* https;
    const char* listed;
  } cases[] = {
      {"http://bob:pa,ss;word@proxy:3128", nullptr, "http=http://***@proxy:3128"},
      {"http://bob:a b@c@proxy:1", "carol:x;y,z@proxy2:2", "http=http://***@proxy:1;https=***@proxy2:2"},
      {nullptr, "https://dave:p=q;https=e@proxy3", "https=https://***@proxy3"},
  };
  for (const auto& c : cases) {
    testing_support::ScopedEnv http("http_proxy", c.http ? std::optional<std::string>(c.http) : std::nullopt);
    testing_support::ScopedEnv http_upper("HTTP_PROXY", std::nullopt);
    testing_support::ScopedEnv https("https_proxy", c.https ? std::optional<std::string>(c.https) : std::nullopt);
    testing_support::ScopedEnv https_upper("HTTPS_PROXY", std::nullopt);
    const platform::ProxySettings settings = platform::CurrentUserProxySettings();
    ASSERT_TRUE(settings.proxy.has_value()) << c.listed;
    EXPECT_EQ(*settings.proxy, c.listed);
  }
}

}  // namespace
