// Which proxy a transfer takes: the settings file, then the environment as
// libcurl reads it, then the desktop's manual settings; and how the log
// names it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "platform/settings.h"
#include "platform/transfer_proxy.h"

namespace {

using platform::ProxySource;

// The closure owns the map, moved in, so the lookup stays valid after the argument is gone. Names
// are compared exactly: a map with just "HTTP_PROXY" answers nullopt for "http_proxy", which the
// rows about upper and lower case depend on. An unset name gives nullopt and not an empty string,
// so the two stay apart.
platform::EnvironmentLookup EnvOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    const auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

// Each scheme has its own address here, so the address that comes back tells which entry was
// picked. The one user and password pair goes with the http proxy, as the desktop rows below
// check.
platform::DesktopProxy Desktop() {
  platform::DesktopProxy d;
  d.http = "http://desk:3128";
  d.https = "http://deskssl:3129";
  d.socks = "socks5h://desksocks:1080";
  d.user = "deskuser";
  d.password = "deskpass";
  d.ignore_hosts = "localhost,.corp.example";
  return d;
}

TEST(TransferProxy, ChoosesBySourceOrderAndScheme) {
  platform::Settings with_file;
  with_file.proxy = "http://file:8080";
  with_file.proxy_user = "fileuser";
  with_file.proxy_password = "filepass";
  // The https row that uses this also sets no_proxy to "envhost" in the environment; the file's
  // own list must win there.
  with_file.no_proxy = "10.0.0.0/8";
  const platform::Settings none;
  platform::DesktopProxy socks_only;
  socks_only.socks = "socks5h://desksocks:1080";
  // With one address for both schemes, an https transfer goes through the http proxy and so gets
  // its credentials. With the separate https address of Desktop() the same URL must come out with
  // an empty user and password.
  platform::DesktopProxy http_everywhere = Desktop();
  http_everywhere.https = http_everywhere.http;

  // Each row gives a URL and the three possible sources, then the whole expected result. Lower
  // sources are often filled in as well, so that a wrong order shows up as a wrong address.
  const struct {
    const char* name;
    std::string url;
    platform::Settings settings;
    std::map<std::string, std::string> env;
    std::optional<platform::DesktopProxy> desktop;
    ProxySource source;
    std::string address, user, password, no_proxy;
  } cases[] = {
      {"nothing anywhere: direct", "http://a/p", none, {}, std::nullopt, ProxySource::kNone, "", "", "", ""},
      {"settings file before all", "https://a/p", with_file,
       {{"https_proxy", "http://env:1"}, {"no_proxy", "envhost"}}, Desktop(), ProxySource::kSettingsFile,
       "http://file:8080", "fileuser", "filepass", "10.0.0.0/8"},
      {"settings file without its own list keeps the environment's", "http://a/p",
       [] { platform::Settings s; s.proxy = "socks5h://f:1"; return s; }(), {{"NO_PROXY", "envhost"}}, std::nullopt,
       ProxySource::kSettingsFile, "socks5h://f:1", "", "", "envhost"},
      {"environment http", "http://a/p", none, {{"http_proxy", "http://u:p@env:1"}, {"no_proxy", "x"}}, Desktop(),
       ProxySource::kEnvironment, "http://u:p@env:1", "", "", "x"},
      {"upper-case HTTP_PROXY is not taken", "http://a/p", none, {{"HTTP_PROXY", "http://evil:1"}}, std::nullopt,
       ProxySource::kNone, "", "", "", ""},
      {"environment https either case", "https://a/p", none, {{"HTTPS_PROXY", "http://env:2"}}, std::nullopt,
       ProxySource::kEnvironment, "http://env:2", "", "", ""},
      {"https does not take http_proxy", "https://a/p", none, {{"http_proxy", "http://env:1"}}, std::nullopt,
       ProxySource::kNone, "", "", "", ""},
      {"all_proxy for either", "HTTPS://a/p", none, {{"ALL_PROXY", "socks5h://env:3"}}, std::nullopt,
       ProxySource::kEnvironment, "socks5h://env:3", "", "", ""},
      {"desktop http with its credentials", "http://a/p", none, {}, Desktop(), ProxySource::kDesktop,
       "http://desk:3128", "deskuser", "deskpass", "localhost,.corp.example"},
      {"desktop https proxy gets no http credentials", "https://a/p", none, {}, Desktop(), ProxySource::kDesktop,
       "http://deskssl:3129", "", "", "localhost,.corp.example"},
      {"desktop https through the http proxy keeps them", "https://a/p", none, {}, http_everywhere,
       ProxySource::kDesktop, "http://desk:3128", "deskuser", "deskpass", "localhost,.corp.example"},
      {"desktop socks alone serves both", "https://a/p", none, {}, socks_only, ProxySource::kDesktop,
       "socks5h://desksocks:1080", "", "", ""},
  };
  for (const auto& c : cases) {
    // The checks below carry no text of their own; this puts the row's name into their failure
    // messages.
    SCOPED_TRACE(c.name);
    const platform::TransferProxy p = platform::ChooseTransferProxy(c.url, c.settings, EnvOf(c.env), c.desktop);
    EXPECT_EQ(p.source, c.source);
    EXPECT_EQ(p.address, c.address);
    EXPECT_EQ(p.user, c.user);
    EXPECT_EQ(p.password, c.password);
    EXPECT_EQ(p.no_proxy, c.no_proxy);
  }
}

// The first password contains an "@" itself, so the host starts after the last "@" of the address.
// Cutting "alice:s3cr@t;x@proxy:3128" at the first one would leave "t;x@proxy:3128" in the log.
TEST(TransferProxy, TheLogNamesTheProxyAndNeverItsCredentials) {
  const struct {
    platform::TransferProxy proxy;
    std::string expected;
  } cases[] = {
      {{ProxySource::kEnvironment, "http://alice:s3cr@t;x@proxy:3128", "", "", ""},
       "http://***@proxy:3128 (environment, credentials given)"},
      {{ProxySource::kSettingsFile, "http://proxy:3128", "alice", "s3cret", ""},
       "http://proxy:3128 (settings file, credentials given)"},
      {{ProxySource::kDesktop, "socks5h://[::1]:1080", "", "", ""}, "socks5h://[::1]:1080 (desktop settings, no credentials)"},
  };
  for (const auto& c : cases) {
    const std::string text = platform::DescribeProxy(c.proxy);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(text.find("alice"), std::string::npos);
    // "s3cr" is the common start of both passwords in the table, so this one search covers the one
    // inside the address and the one in its own field.
    EXPECT_EQ(text.find("s3cr"), std::string::npos);
  }
}

// A value runs from the first "=" to the end of its line, without the blanks around that sign:
// "proxy_password = a b=c" has to give "a b=c", with the inner space and the second "=" kept.
TEST(TransferProxy, TheSettingsFileKeepsTheProxyKeys) {
  std::ostringstream errors;
  const platform::Settings s = platform::ParseSettings(
      "proxy = http://127.0.0.1:3128\nproxy_user = alice\nproxy_password = a b=c\nno_proxy = localhost,.lan\n",
      "downloader.conf", errors);
  // An empty stream means that none of the four lines drew a complaint.
  EXPECT_EQ(errors.str(), "");
  EXPECT_EQ(s.proxy, "http://127.0.0.1:3128");
  EXPECT_EQ(s.proxy_user, "alice");
  EXPECT_EQ(s.proxy_password, "a b=c");
  EXPECT_EQ(s.no_proxy, "localhost,.lan");
}

}  // namespace
