// The dashboard and /api/funnel stay behind the token: the bearer header or
// the session cookie of the sign-in form, nothing else.
#include <gtest/gtest.h>

#include "services_fixture.h"

namespace services_test {
namespace {

using ServicesDashboardTest = ServicesTest;

std::string SessionCookie(const httplib::Result& login) {
  const std::string set = login->get_header_value("Set-Cookie");
  return set.substr(0, set.find(';'));
}

TEST_P(ServicesDashboardTest, OnlyTheTokenOpensTheFunnel) {
  for (const std::string& body : InstalledAndStartedRun("c1")) ASSERT_EQ(Post("/collect", body)->status, 200);

  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, 401},
      {"wrong bearer", {{"Authorization", "Bearer wrong-token-0123456789"}}, 401},
      {"bearer with a prefix of the token", {{"Authorization", std::string("Bearer ") + std::string(kToken).substr(0, 10)}}, 401},
      {"basic scheme", {{"Authorization", std::string("Basic ") + kToken}}, 401},
      {"the token as a cookie", {{"Cookie", std::string(services::Access::kCookieName) + "=" + kToken}}, 401},
      {"the bearer token", {{"Authorization", std::string("Bearer ") + kToken}}, 200},
  };
  for (const Case& c : cases) {
    const auto r = Get("/api/funnel", c.headers);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    EXPECT_EQ(r->body.find("\"launched\":1"), c.status == 200 ? r->body.find("\"launched\":1") : std::string::npos)
        << c.what;
  }
  // No token in the address.
  EXPECT_EQ(Get(std::string("/api/funnel?token=") + kToken)->status, 401);
}

TEST_P(ServicesDashboardTest, SignInSetsASessionCookieThatShowsTheDashboard) {
  for (const std::string& body : InstalledAndStartedRun("c1")) ASSERT_EQ(Post("/collect", body)->status, 200);
  ASSERT_EQ(Post("/collect", HitBody("DownloaderInfo00", "DownloaderFailed", "-5", "c2"))->status, 200);

  // Without a session: the sign-in form and no figures.
  const auto anonymous = Get("/");
  ASSERT_TRUE(anonymous);
  EXPECT_NE(anonymous->body.find("action=\"/login\""), std::string::npos);
  EXPECT_EQ(anonymous->body.find("step-launched"), std::string::npos);

  const auto wrong = Post("/login", "token=not-the-token");
  EXPECT_EQ(wrong->status, 401);
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));

  const auto login = Post("/login", std::string("token=") + kToken);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 303);
  const std::string set_cookie = login->get_header_value("Set-Cookie");
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos) << set_cookie;
  EXPECT_NE(set_cookie.find("SameSite=Strict"), std::string::npos) << set_cookie;
  EXPECT_EQ(set_cookie.find(kToken), std::string::npos) << "the cookie is not the token";

  const auto page = Get("/", {{"Cookie", SessionCookie(login)}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  const std::string& html = page->body;
  EXPECT_NE(html.find("<td id=\"step-launched\">1</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td id=\"step-downloaded\">2</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td id=\"step-started\">1</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("<svg id=\"funnel-chart\""), std::string::npos);
  EXPECT_NE(html.find(">verification</text>"), std::string::npos) << "the failure chart names the reason";
  EXPECT_NE(html.find(">[1~10s]</text>"), std::string::npos) << "download time buckets";
  EXPECT_NE(html.find(">12.5MB/s</text>"), std::string::npos) << "speeds";
  EXPECT_NE(html.find(">English</text>"), std::string::npos) << "languages";
  EXPECT_NE(html.find("Debian GNU/Linux 12 (bookworm) 64bit"), std::string::npos) << "systems";
  EXPECT_EQ(html.find("<script"), std::string::npos) << "readable without scripts";
}

TEST_P(ServicesDashboardTest, ReportedTextIsEscapedInThePage) {
  ASSERT_EQ(Post("/collect", HitBody("Other", "SetLanguage", "<script>alert(1)</script>", "x"))->status, 200);
  const auto page = Get("/", {{"Authorization", std::string("Bearer ") + kToken}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body.find("<script>"), std::string::npos);
  EXPECT_NE(page->body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // Filter values come back escaped in the form too.
  const auto filtered = Get("/?product=%22%3E%3Cb%3E", {{"Authorization", std::string("Bearer ") + kToken}});
  EXPECT_EQ(filtered->body.find("\"><b>"), std::string::npos);
}

TEST_P(ServicesDashboardTest, SignInAttemptsFromOneAddressAreLimited) {
  services::Limits limits;
  limits.sign_in_per_second = 0.01;
  limits.sign_in_burst = 3;
  StartServer(limits);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Post("/login", "token=guess" + std::to_string(i))->status, 401);
  // Even the right token waits now.
  EXPECT_EQ(Post("/login", std::string("token=") + kToken)->status, 429);
}

INSTANTIATE_TEST_SUITE_P(Stores, ServicesDashboardTest, ::testing::Values("sqlite", "postgresql"), StoreName);

}  // namespace
}  // namespace services_test
