// The services over real HTTP on 127.0.0.1, on both stores: what the
// downloader sends is stored and counted in the funnel; configuration and
// web-log answers; malformed and hostile requests are answered, stored not
// at all, and the server keeps going.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services_fixture.h"

namespace services_test {
namespace {

using ServicesCollectionTest = ServicesTest;

TEST_P(ServicesCollectionTest, OneRunThatInstalledAndStartedCountsOnceInEveryStep) {
  for (const std::string& body : InstalledAndStartedRun("1111.2222")) {
    const auto r = Post("/collect", body);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << body << "\n" << r->body;
    EXPECT_EQ(r->body.compare(0, 3, "GIF"), 0) << "the downloader expects the GIF answer";
  }
  const std::string json = FunnelJson();
  for (const char* step : {"launched", "install_pressed", "downloaded", "verified", "installed", "started"}) {
    EXPECT_EQ(JsonNumber(json, step), 1) << step << "\n" << json;
  }
  EXPECT_EQ(StoredEvents(), static_cast<int64_t>(InstalledAndStartedRun("x").size()));
  // The fields of a hit are kept as sent.
  const auto rows = store_->Select(
      "SELECT client_id, product, version, site, label, cd7 FROM events WHERE category = ? AND action = ?",
      {"PC", "SysOS"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (services::Row{"1111.2222", "MorvenneClipforge", "2.5.0.1", "TAVCN",
                                    "Debian GNU/Linux 12 (bookworm) 64bit", "Debian GNU/Linux 12 (bookworm)"}));
}

TEST_P(ServicesCollectionTest, FailureEndingsAreCountedByReason) {
  const std::vector<std::pair<std::string, std::string>> endings = {
      {HitBody("DownloaderInfo00", "DownloaderFailed", "-3", "a"), "download -3"},
      {HitBody("DownloaderInfo00", "DownloaderFailed", "-4", "b"), "download -4"},
      {HitBody("DownloaderInfo00", "DownloaderFailed", "-5", "c"), "verification"},
      {HitBody("DownloaderInfo00", "DownloaderFailed", "Unknown", "d"), "download folder"},
      {HitBody("DownloaderInfo", "InstallFailed", "", "e"), "installer"},
      {HitBody("Other", "StartWindowError", "2", "f"), "product start 2"},
  };
  for (const auto& [body, reason] : endings) ASSERT_EQ(Post("/collect", body)->status, 200) << body;
  const std::string json = FunnelJson();
  for (const auto& [body, reason] : endings) EXPECT_EQ(JsonNumber(json, reason), 1) << reason << "\n" << json;
  // A package refused by its verification was downloaded, not verified.
  EXPECT_EQ(JsonNumber(json, "downloaded"), 1) << json;
  EXPECT_EQ(JsonNumber(json, "verified"), 0) << json;
}

TEST_P(ServicesCollectionTest, FunnelFiltersByProductSiteVersionAndDay) {
  ASSERT_EQ(Post("/collect", HitBody("Download", "1.Launch", "", "a", "Alpha"))->status, 200);
  ASSERT_EQ(Post("/collect", HitBody("Download", "1.Launch", "", "b", "Beta"))->status, 200);
  ASSERT_EQ(Post("/collect", HitBody("Download", "1.Launch", "", "c", "Beta"))->status, 200);
  EXPECT_EQ(JsonNumber(FunnelJson(), "launched"), 3);
  EXPECT_EQ(JsonNumber(FunnelJson("?product=Beta"), "launched"), 2);
  EXPECT_EQ(JsonNumber(FunnelJson("?product=Alpha&site=TAVCN&version=2.5.0.1"), "launched"), 1);
  EXPECT_EQ(JsonNumber(FunnelJson("?site=Other"), "launched"), 0);
  const std::string today = services::DayOf(services::NowMs());
  EXPECT_EQ(JsonNumber(FunnelJson("?from=" + today + "&to=" + today), "launched"), 3);
  EXPECT_EQ(JsonNumber(FunnelJson("?to=2000-01-01"), "launched"), 0);
  // A filter that is not a day is refused, not run.
  EXPECT_EQ(Get("/api/funnel?from=yesterday", {{"Authorization", std::string("Bearer ") + kToken}})->status, 400);
}

TEST_P(ServicesCollectionTest, ConfigurationQueriesAreAnsweredFromTheProductsFile) {
  struct Case {
    std::string target;
    int status;
    std::string name;  // the product name in the answer
  };
  const std::vector<Case> cases = {
      {"/queryDownloader?LanguageId=0&SoftWareID=192&SiteID=127", 200, "MorvenneClipforge"},
      {"/queryDownloader?LanguageId=2&SoftWareID=192&SiteID=127", 200, "MorvenneClipforge-zh"},
      // The web-log service's form: eight digits.
      {"/QueryDownloader?LanguageId=00000001&SoftWareID=00000192&SiteID=00000127", 200, "MorvenneClipforge"},
      {"/QueryDownloader?LanguageId=00000002&SoftWareID=00000192&SiteID=00000127", 200, "MorvenneClipforge-zh"},
      {"/queryDownloader?LanguageId=0&SoftWareID=192&SiteID=118", 404, ""},
      {"/queryDownloader?LanguageId=0&SoftWareID=193&SiteID=127", 404, ""},
      {"/queryDownloader?LanguageId=0&SoftWareID=19x&SiteID=127", 400, ""},
  };
  for (const Case& c : cases) {
    const auto r = Get(c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
    if (c.status == 200) {
      EXPECT_NE(r->body.find("<Software_name>" + c.name + "</Software_name>"), std::string::npos) << r->body;
      EXPECT_EQ(r->body.rfind("<Downloader>", 0), 0u) << r->body;
      EXPECT_EQ(r->body.find("language="), std::string::npos) << "the file's own attributes stay home";
    }
  }
}

TEST_P(ServicesCollectionTest, WebLogRequestsAreStoredAndAnswered) {
  const auto address = Get("/downloads/service/softwarelog.txt");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->body, "http://127.0.0.1:" + std::to_string(port_));
  const auto user = Get("/QueryUser?guid=0A1B2C3D-0000-4000-8000-000000000001");
  EXPECT_EQ(user->body, "0A1B2C3D-0000-4000-8000-000000000001");
  EXPECT_EQ(Get("/QueryTools?LanguageId=00000001&SoftWareID=00000192")->status, 200);
  const auto log = Get(
      "/AddUserLog?USER_ID=0A1B2C3D&OP_ID=00010201&SoftWareID=00000192&RegEmail=&UseTime=&Location=Loopland"
      "&City=Localton&OutIP=127.0.0.1&LanguageId=00000001&Result=00000000&ResultData=&SiteID=00000127"
      "&CurVersion=2.5.0.1&ActivityID=00000000&VersionID=00000000");
  ASSERT_TRUE(log);
  EXPECT_EQ(log->body, "1");
  const auto report = Get("/ReportLog?USER_ID=0A1B2C3D&SoftWareID=00000192&Email=&OutIP=1.2.3.4&Content=a+b%26c");
  EXPECT_EQ(report->body, "1");
  const auto geo = Get("/csv");
  EXPECT_EQ(geo->body.rfind("success,Loopland,LL,", 0), 0u) << geo->body;
  EXPECT_NE(geo->body.find(",Localton,"), std::string::npos) << geo->body;
  const auto alert = Post("/api/exception/send", "pid=192&type=2&exception_code=Hash_Check_Fail_Cfg2");
  EXPECT_EQ(alert->status, 200);

  const auto rows = store_->Select(
      "SELECT source, category, action, downloader_id, site, label FROM events WHERE source <> ? ORDER BY id", {"x"});
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[2], (services::Row{"weblog", "AddUserLog", "10201", "192", "127", ""}));
  EXPECT_EQ(rows[3], (services::Row{"weblog", "ReportLog", "", "192", "", "a b&c"}));
  EXPECT_EQ(rows[4], (services::Row{"exception", "Exception", "Hash_Check_Fail_Cfg2", "192", "", "2"}));
}

TEST_P(ServicesCollectionTest, MalformedAndHostileRequestsAreAnsweredAndNothingIsStored) {
  struct Case {
    const char* what;
    std::string method, path, body;
    int status;
  };
  const std::string good = HitBody("Download", "1.Launch", "", "z");
  const std::vector<Case> cases = {
      {"no client id", "POST", "/collect", "v=1&tid=UA-1&t=event&ec=Download&ea=1.Launch", 400},
      {"no action", "POST", "/collect", "v=1&tid=UA-1&cid=1&t=event&ec=Download", 400},
      {"protocol 2", "POST", "/collect", "v=2&tid=UA-1&cid=1&t=event&ec=Download&ea=1.Launch", 400},
      {"page view", "POST", "/collect", "v=1&tid=UA-1&cid=1&t=pageview&ec=Download&ea=1.Launch", 400},
      {"empty body", "POST", "/collect", "", 400},
      {"repeated field", "POST", "/collect", good + "&ea=6.ProgramFinsh", 400},
      {"label too long", "POST", "/collect", HitBody("Download", "1.Launch", std::string(300, 'x')), 400},
      {"body too large", "POST", "/collect", good + "&cd9=" + std::string(9000, 'y'), 413},
      {"over the payload limit", "POST", "/collect", good + "&x=" + std::string(70000, 'y'), 413},
      {"invalid UTF-8", "POST", "/collect", HitBody("Download", "1.Launch", "\xC3\x28"), 400},
      {"overlong UTF-8", "POST", "/collect", HitBody("Download", "1.Launch", "%C0%AF"), 400},
      {"control character", "POST", "/collect", HitBody("Download", "1.Launch", "a%00b"), 400},
      {"broken escape", "POST", "/collect", HitBody("Download", "1.Launch", "50%"), 400},
      {"value not a number", "POST", "/collect", good + "&ev=1;DROP", 400},
      {"id not a number", "GET", "/AddUserLog?OP_ID=1%27%20OR%201=1&SoftWareID=192", "", 400},
      {"alert without pid", "POST", "/api/exception/send", "type=2&exception_code=x", 400},
      {"unknown path", "GET", "/wp-admin/setup.php", "", 404},
      {"collect by GET, spaces in the target", "GET", "/collect?" + good, "", 400},
  };
  for (const Case& c : cases) {
    const auto r = c.method == "POST" ? Post(c.path, c.body) : Get(c.path);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
  }
  // A hit that is fine apart from SQL in its fields is stored verbatim.
  const std::string sql = "x');DROP TABLE events;--";
  ASSERT_EQ(Post("/collect", HitBody("Download", "1.Launch", sql, "q"))->status, 200);
  // The server still answers, and only the one good hit is stored.
  EXPECT_EQ(Get("/healthz")->status, 200);
  EXPECT_EQ(StoredEvents(), 1);
  EXPECT_EQ(store_->Select("SELECT label FROM events", {}).at(0).at(0), sql);
  EXPECT_GE(server_->refused(), cases.size() - 4);  // 413 and 404 are answered before any route
  // The refusals are counted in the store by reason.
  ASSERT_TRUE(testing_support::WaitFor(
      [&] {
        return std::stoll(store_->Select("SELECT COALESCE(SUM(count), 0) FROM refusals", {}).at(0).at(0)) >=
               static_cast<int64_t>(cases.size() - 4);
      },
      std::chrono::seconds(5)));
  const auto reasons = store_->Select("SELECT reason FROM refusals WHERE reason = ?", {"malformed hit: missing field"});
  EXPECT_EQ(reasons.size(), 1u);
}

TEST_P(ServicesCollectionTest, AFloodFromOneClientIsHeldBackWhileOthersGoOn) {
  services::Limits limits;
  limits.client_per_second = 1;
  limits.client_burst = 20;
  StartServer(limits);
  int stored = 0, held = 0;
  for (int i = 0; i < 60; ++i) {
    const int status = Post("/collect", HitBody("Other", "Flood", std::to_string(i), "flooder"))->status;
    stored += status == 200;
    held += status == 429;
  }
  EXPECT_GE(stored, 20);
  EXPECT_LE(stored, 23);
  EXPECT_EQ(stored + held, 60);
  // Another client is not held back.
  EXPECT_EQ(Post("/collect", HitBody("Download", "1.Launch", "", "someone-else"))->status, 200);
  EXPECT_EQ(StoredEvents(), stored + 1);
}

TEST_P(ServicesCollectionTest, ManyClientsAtOnceAreAllStored) {
  constexpr int kThreads = 8, kEach = 40;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      httplib::Client client = Client();
      for (int i = 0; i < kEach; ++i) {
        const auto r = client.Post("/collect", HitBody("Download", "1.Launch", "", std::to_string(t * 1000 + i)),
                                   "application/x-www-form-urlencoded");
        if (r && r->status == 200) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, kThreads * kEach);
  EXPECT_EQ(StoredEvents(), kThreads * kEach);
  EXPECT_EQ(JsonNumber(FunnelJson(), "launched"), kThreads * kEach);
}

INSTANTIATE_TEST_SUITE_P(Stores, ServicesCollectionTest, ::testing::Values("sqlite", "postgresql"), StoreName);

}  // namespace
}  // namespace services_test
