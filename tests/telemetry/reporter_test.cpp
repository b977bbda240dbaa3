// The analytics reporter over a real web-log client and the fake services.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "FuntionImpl/system_probes/os_name.h"
#include "FuntionImpl/reporter_facts/reporter_facts.h"
#include "platform/version.h"
#include "telemetry/UserLogReporter.h"
#include "telemetry_fixture.h"

using fakes::Answer;
using Clock = std::chrono::steady_clock;

namespace {

// Runs UserLogReporter from its first report to Stop and checks which hits reach the fake /collect
// path, in what order and with which parameters. The factory passes real WebLog clients to the
// reporter through plain function pointers, which carry no state, so the client options and the
// count of living clients are globals; options must be set before a reporter is created. Queued
// reports leave in the background after the identity step, so tests delay the address file to hold
// that step and wait for request counts before judging the order. The launchDownloader001 hit
// comes from the reporter itself.
WebLog::Options g_client_options;
// Atomic because the factory functions may run on another thread than the test that reads the
// count.
std::atomic<int> g_clients_alive{0};

IWebLog* CreateTestClient() {
  ++g_clients_alive;
  return new WebLog(g_client_options);
}
// The downcast holds because CreateTestClient, the factory's only source of clients, makes nothing
// but WebLog objects.
void CancelTestClient(IWebLog* client) { static_cast<WebLog*>(client)->Cancel(); }
void DestroyTestClient(IWebLog* client) {
  delete static_cast<WebLog*>(client);
  // Counted down after the delete, so a count of zero means that the destructors have finished.
  --g_clients_alive;
}
// The order is create, cancel, destroy. The last two have the same type, so swapping them would
// still compile.
constexpr WebLogFactory kTestFactory{&CreateTestClient, &CancelTestClient, &DestroyTestClient};

// Collects one parameter's value from each hit, in the order of arrival. Hits without the
// parameter are skipped, so the result can be shorter than the list of hits.
std::vector<std::string> Field(const std::vector<fakes::RecordedRequest>& hits,
                               const std::string& name) {
  std::vector<std::string> out;
  for (const auto& hit : hits) {
    // The & in front and the = behind keep a short name such as ea from matching inside a longer
    // one. A parameter at the very start of the body has no & and is not found.
    const std::string key = "&" + name + "=";
    const size_t from = hit.body.find(key);
    if (from == std::string::npos) continue;
    const size_t start = from + key.size();
    // For the last parameter find returns npos. Less start, that is still a huge count, and substr
    // cuts it at the end of the body.
    out.push_back(hit.body.substr(start, hit.body.find('&', start) - start));
  }
  return out;
}

class Reporter : public TelemetryTest {
 protected:
  void SetUp() override {
    TelemetryTest::SetUp();
    // Filled afresh for each test, so the long time-outs that some tests set do not carry over to
    // the next.
    g_client_options = ClientOptions();
    // Longer than the fixture's 700 ms, so that an address file delayed by up to 2500 ms still
    // arrives instead of timing out and being fetched again.
    g_client_options.get_receive_timeout_ms = 3000;
  }
};

TEST_F(Reporter, QueuedReportsFollowTheIdentityStepInOrderEachOnce) {
  // A slow service-address file keeps the sender in its identity step while
  // the reports are queued.
  fake_.SetSlowDelay(std::chrono::milliseconds(500));
  fake_.SetAnswerSequence(fakes::FakeServices::kAddressFilePath, {Answer::kSlow});
  UserLogReporter reporter(GatherReporterFacts(), kTestFactory);
  reporter.TrackEvent("Download", "1.Launch", "", false);
  reporter.LogUserOperation(11501, "ClickInstall001", false, 0, "", "", "DownloaderInfo00");
  reporter.TrackEvent("CrashRate", "Start", "", false);
  ASSERT_TRUE(fake_.WaitForCount("/collect", 4));
  // The expected four hits are in; the pause gives a repeated one time to arrive and spoil the
  // exact lists below.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  reporter.Stop();

  const auto hits = fake_.Requests("/collect");
  // The launch report comes last because it joins the queue only after the identity step, behind
  // the three reports made meanwhile. For LogUserOperation the name becomes ea and the last
  // argument ec.
  EXPECT_EQ(Field(hits, "ea"), (std::vector<std::string>{"1.Launch", "ClickInstall001", "Start",
                                                         "launchDownloader001"}));
  EXPECT_EQ(Field(hits, "ec"), (std::vector<std::string>{"Download", "DownloaderInfo00",
                                                         "CrashRate", "DownloaderInfo00"}));
  // The identity was established before the first hit.
  const auto all = fake_.Requests();
  // 0 also means that no hit has been seen yet, which works because the address file is requested
  // before any hit. Without a hit first_hit stays 0 and the comparison below fails. The other
  // index ends at the last geolocation request.
  size_t first_hit = 0, identity_write_geo = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].path == "/collect" && first_hit == 0) first_hit = i;
    if (all[i].path == fakes::FakeServices::kGeolocationPath) identity_write_geo = i;
  }
  EXPECT_LT(identity_write_geo, first_hit);
  EXPECT_EQ(StoredValue("user_id"), "1001");
}

// The program's own client works with the settings in force in the process
// (service addresses and registry folder set here), not with a second copy
// read from a settings file.
TEST_F(Reporter, DefaultClientUsesTheProcessSettings) {
  // Without a factory argument the reporter makes its default client.
  UserLogReporter reporter(GatherReporterFacts());
  EXPECT_EQ(reporter.TrackEvent("CrashRate", "Close", "", true), 0);
  ASSERT_TRUE(fake_.WaitForCount("/collect", 2));  // with launchDownloader001
  reporter.Stop();
  EXPECT_EQ(fake_.Count(fakes::FakeServices::kAddressFilePath), 1u);
  EXPECT_EQ(StoredValue("user_id"), "1001");
}

// The delayed address file keeps the client busy while A and B queue up. Close is made last but is
// the first hit, because its caller waits for the client and gets it as soon as the identity step
// ends.
TEST_F(Reporter, AtOnceReportOvertakesTheQueue) {
  fake_.SetSlowDelay(std::chrono::milliseconds(500));
  fake_.SetAnswerSequence(fakes::FakeServices::kAddressFilePath, {Answer::kSlow});
  UserLogReporter reporter(GatherReporterFacts(), kTestFactory);
  reporter.TrackEvent("Download", "A", "", false);
  reporter.TrackEvent("Download", "B", "", false);
  EXPECT_EQ(reporter.TrackEvent("CrashRate", "Close", "", true), 0);
  ASSERT_TRUE(fake_.WaitForCount("/collect", 4));
  reporter.Stop();
  EXPECT_EQ(Field(fake_.Requests("/collect"), "ea"),
            (std::vector<std::string>{"Close", "A", "B", "launchDownloader001"}));
}

// An at-once report waits for a busy client only a bounded time: behind an
// identity step that hangs on a dead network it gives up, joins the queue
// behind the reports already there, and the caller (the closing window) goes
// on at once.
TEST_F(Reporter, AtOnceReportWaitsBoundedBehindTheIdentityStepThenJoinsTheQueue) {
  fake_.SetSlowDelay(std::chrono::milliseconds(2500));
  fake_.SetAnswerSequence(fakes::FakeServices::kAddressFilePath, {Answer::kSlow});
  UserLogReporter reporter(GatherReporterFacts(), kTestFactory);
  reporter.SetAtOnceWait(std::chrono::milliseconds(300));
  reporter.TrackEvent("Download", "A", "", false);
  reporter.TrackEvent("Download", "B", "", false);
  // Makes sure that the identity step has begun and holds the client before the at-once report is
  // made.
  ASSERT_TRUE(fake_.WaitForCount(fakes::FakeServices::kAddressFilePath, 1));
  const auto start = Clock::now();
  // Here -1 means not sent in time, not lost: Close still arrives, behind A and B.
  EXPECT_EQ(reporter.TrackEvent("CrashRate", "Close", "", true), -1);
  // The limit lies between the 300 ms wait and the 2500 ms answer, so it tells giving up from
  // waiting for the answer and still leaves slack for a slow machine.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  ASSERT_TRUE(fake_.WaitForCount("/collect", 4));
  reporter.Stop();
  EXPECT_EQ(Field(fake_.Requests("/collect"), "ea"),
            (std::vector<std::string>{"A", "B", "Close", "launchDownloader001"}));
}

TEST_F(Reporter, AtOnceResultIsTheHitsResult) {
  UserLogReporter reporter(GatherReporterFacts(), kTestFactory);
  fake_.SetAnswer("/collect", Answer::kNotImage);
  // An answer arrives but is not an image, which gives -3; a failing request gives -1 below.
  EXPECT_EQ(reporter.TrackEvent("Other", "X", "", true), -3);
  fake_.SetAnswer("/collect", Answer::kFailing);
  EXPECT_EQ(reporter.LogUserOperation(11524, "DownloaderFailed", true, 0, "-1", "-1",
                                      "DownloaderInfo00"),
            -1);
  // /collect is still failing, yet a queued report returns 0: the call says only that the report
  // was taken, since sending comes later.
  EXPECT_EQ(reporter.TrackEvent("Other", "Queued", "", false), 0);
}

TEST_F(Reporter, EveryHitCarriesSevenCustomDimensionsInOrder) {
  // Must be in force before the facts are gathered, because the locale name is one of them.
  testing_support::ScopedEnv lang("LC_ALL", std::string("es_PR.UTF-8"));
  UserLogReporter reporter(GatherReporterFacts(), kTestFactory);
  reporter.SetReportContext(106, "Morvenne Clipforge",
                            "https://dl.example/Clipforge_Setup_BING.exe");
  ASSERT_EQ(reporter.TrackEvent("CrashRate", "Close", "", true), 0);
  reporter.Stop();
  const std::string version = platform::kProgramVersion;
  const std::string system = GetOsName() + " 64bit";
  // The locale es_PR.UTF-8 is named Spanish_Puerto Rico. The part after the underscore becomes cd5
  // and the part before it cd6. The site and address of the report context give cd2 and cd3, and
  // the product name cd4.
  const std::string expected = "&cd1=" + version +
                               "&cd2=PPC&cd3=Bing&cd4=Morvenne Clipforge&cd5=Puerto Rico"
                               "&cd6=Spanish&cd7=" + system;
  const auto hits = fake_.Requests("/collect");
  ASSERT_FALSE(hits.empty());
  const std::string& body = hits.front().body;
  ASSERT_GE(body.size(), expected.size());
  // Comparing the tail of the body also proves that nothing follows cd7.
  EXPECT_EQ(body.substr(body.size() - expected.size()), expected);
  EXPECT_NE(body.find("v=1&tid=UA-123456789-1&cid="), std::string::npos);
  EXPECT_NE(body.find("&an=Downloader&av=" + version + "&cd1="), std::string::npos);
}

TEST_F(Reporter, CarriesTheFactsItIsGivenNotTheMachines) {
  ReporterFacts facts;
  facts.application_version = "9.8.7.6";
  facts.system_text = "Test System 32bit";
  facts.locale_name = "Welsh_United Kingdom";
  // The channel labels are asked at the send, with the context of that moment.
  facts.traffic_type = [](int32_t site) { return "T" + std::to_string(site); };
  facts.channel_name = [](int32_t site, const std::string& url) { return std::to_string(site) + "@" + url; };
  UserLogReporter reporter(facts, kTestFactory);
  reporter.SetReportContext(7, "Old", "https://dl.example/old.exe");
  // Replaces the first context before the report is made, so cd2 must be T118 and not T7.
  reporter.SetReportContext(118, "Sample", "https://dl.example/a.exe");
  ASSERT_EQ(reporter.TrackEvent("CrashRate", "Close", "", true), 0);
  reporter.Stop();
  const auto hits = fake_.Requests("/collect");
  ASSERT_FALSE(hits.empty());
  const std::string& body = hits.front().body;
  const std::string expected = "&cd1=9.8.7.6&cd2=T118&cd3=118@https://dl.example/a.exe&cd4=Sample&cd5=United Kingdom"
                               "&cd6=Welsh&cd7=Test System 32bit";
  ASSERT_GE(body.size(), expected.size());
  EXPECT_EQ(body.substr(body.size() - expected.size()), expected);
  EXPECT_NE(body.find("&an=Downloader&av=9.8.7.6&cd1="), std::string::npos);
}

TEST_F(Reporter, LocaleNameSplitsIntoLanguageAndCountry) {
  // The unknown locale xx_YY has language id 0, whose name is Neutral_Neutral; hence Neutral on
  // both sides.
  struct Case {
    const char* locale;
    const char* language;
    const char* country;
  } cases[] = {{"de_DE.UTF-8", "German", "Germany"},
               {"C", "English", "United States"},
               {"xx_YY", "Neutral", "Neutral"}};
  for (const Case& c : cases) {
    testing_support::ScopedEnv lang("LC_ALL", std::string(c.locale));
    // Null functions mean no client, so the split is checked without sending anything.
    UserLogReporter reporter(GatherReporterFacts(), WebLogFactory{nullptr, nullptr, nullptr});
    EXPECT_EQ(reporter.locale_language(), c.language) << c.locale;
    EXPECT_EQ(reporter.locale_country(), c.country) << c.locale;
  }
}

// Without a client an at-once report can only fail, but a queued one is still taken and returns 0.
TEST_F(Reporter, WithoutClientAtOnceReportsFail) {
  UserLogReporter reporter(GatherReporterFacts(), WebLogFactory{nullptr, nullptr, nullptr});
  EXPECT_EQ(reporter.TrackEvent("CrashRate", "Close", "", true), -1);
  EXPECT_EQ(reporter.TrackEvent("CrashRate", "Start", "", false), 0);
}

TEST_F(Reporter, StopAbandonsARequestInProgressAndDestroysTheClient) {
  // The answer takes 60 seconds and the client would wait 120, so Stop can return within the 10
  // seconds allowed below only by cancelling the request.
  g_client_options.post_total_timeout_ms = 120000;
  fake_.SetSlowDelay(std::chrono::seconds(60));
  fake_.SetAnswer("/collect", Answer::kSlow);
  {
    UserLogReporter reporter(GatherReporterFacts(), kTestFactory);
    reporter.TrackEvent("Download", "1.Launch", "", false);
    // The request must be under way before Stop, or there would be nothing to abandon.
    ASSERT_TRUE(fake_.WaitForCount("/collect", 1));
    const auto start = Clock::now();
    reporter.Stop();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    // Checked while the reporter still exists: Stop itself destroys the client, not the reporter's
    // destructor. A report made afterwards returns -1.
    EXPECT_EQ(g_clients_alive.load(), 0);
    EXPECT_EQ(reporter.TrackEvent("CrashRate", "Close", "", true), -1);
  }
  // Neither a repeat of the abandoned hit nor the report made after Stop was sent.
  EXPECT_EQ(fake_.Count("/collect"), 1u);
}

TEST_F(Reporter, StopDuringTheIdentityStepIsQuick) {
  // The address file is fetched with the GET time-outs, so this one is raised here and not the
  // POST total. Again only cancelling can end the wait in time.
  g_client_options.get_receive_timeout_ms = 120000;
  fake_.SetSlowDelay(std::chrono::seconds(60));
  fake_.SetAnswer(fakes::FakeServices::kAddressFilePath, Answer::kSlow);
  UserLogReporter reporter(GatherReporterFacts(), kTestFactory);
  reporter.TrackEvent("Download", "1.Launch", "", false);
  ASSERT_TRUE(fake_.WaitForCount(fakes::FakeServices::kAddressFilePath, 1));
  const auto start = Clock::now();
  reporter.Stop();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(g_clients_alive.load(), 0);
  // Nothing after the abandoned fetch: no retries, no identity check, no hits.
  EXPECT_EQ(fake_.Requests().size(), 1u);
}

// Unticking the improvement plan: the report of the choice is the last one
// that leaves; later reports, queued or at once, and a launch report that
// the identity step made late stay on the machine.
TEST_F(Reporter, NothingLeavesAfterTheReportThatDeclinesTheImprovementPlan) {
  // Declared outside the block so that it outlives the reporter, whose observer refers to it.
  std::vector<UserLogEvent> observed;
  {
    UserLogReporter reporter(GatherReporterFacts(), kTestFactory);
    reporter.SetObserver([&](const UserLogEvent& e, bool) { observed.push_back(e); });
    // Fixes the launch report as the first hit; the second half of the test covers the case in
    // which it comes late.
    ASSERT_TRUE(fake_.WaitForCount("/collect", 1));  // launchDownloader001
    reporter.TrackEvent("Download", "2.DownStart", "", false);
    reporter.TrackEvent("Other", "ImprovementPlan", "Disabled", false);
    // Must follow the report of the choice. Reports queued before this call are still sent, and
    // those made after it are dropped.
    reporter.SetReportingDeclined(true);
    reporter.TrackEvent("Other", "SetLanguage", "English", false);
    reporter.LogUserOperation(11527, "InstallFinish001", false, 0, "", "", "DownloaderInfo00");
    EXPECT_EQ(reporter.TrackEvent("CrashRate", "Close", "", true), -1);
    // The declined reports never join the queue: once it is sent, nothing
    // else can leave.
    ASSERT_TRUE(reporter.WaitUntilQueueSent(std::chrono::seconds(10)));
    EXPECT_EQ(fake_.Count("/collect"), 3u);
    reporter.Stop();
  }
  EXPECT_EQ(Field(fake_.Requests("/collect"), "ea"),
            (std::vector<std::string>{"launchDownloader001", "2.DownStart", "ImprovementPlan"}));
  const auto all = fake_.Requests();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().path, "/collect") << "no request of any kind after the choice";
  // The observer sees the two sent reports and the three declined ones; the reporter's own launch
  // report is not among them.
  EXPECT_EQ(observed.size(), 5u) << "the program still sees its own reports";

  // The identity step outlasts the choice: the launch report stays too.
  fake_.ClearRequests();
  fake_.SetSlowDelay(std::chrono::milliseconds(800));
  fake_.SetAnswerSequence(fakes::FakeServices::kAddressFilePath, {Answer::kSlow});
  {
    UserLogReporter reporter(GatherReporterFacts(), kTestFactory);
    reporter.TrackEvent("Other", "ImprovementPlan", "Disabled", false);
    reporter.SetReportingDeclined(true);
    // Made after the refusal but while the address file is still delayed, so a queue that is
    // waiting must not take it either.
    reporter.TrackEvent("Download", "3.Downloading...", "First", false);
    // The choice waits in the queue through the identity step, behind which
    // the launch report would have been queued: the queue sent is the end.
    ASSERT_TRUE(reporter.WaitUntilQueueSent(std::chrono::seconds(10)));
    reporter.Stop();
  }
  EXPECT_EQ(Field(fake_.Requests("/collect"), "ea"), (std::vector<std::string>{"ImprovementPlan"}));
}

// There is no client here, so the observer is called when a report is made and not when it is
// sent.
TEST_F(Reporter, ObserverSeesEveryReportWithItsFlag) {
  UserLogReporter reporter(GatherReporterFacts(), WebLogFactory{nullptr, nullptr, nullptr});
  std::vector<std::pair<UserLogEvent, bool>> seen;
  reporter.SetObserver([&](const UserLogEvent& e, bool at_once) { seen.emplace_back(e, at_once); });
  reporter.LogUserOperation(11525, "TotalRequestTimes", false, 0, "12", "12", "DownloaderInfo");
  reporter.TrackEvent("CrashRate", "Close", "", true);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first.operation_id, 11525);
  EXPECT_EQ(seen[0].first.detail, "12");
  EXPECT_FALSE(seen[0].second);
  // TrackEvent takes no operation id, so its event carries 0.
  EXPECT_EQ(seen[1].first.operation_id, 0);
  EXPECT_EQ(seen[1].first.category, "CrashRate");
  EXPECT_TRUE(seen[1].second);
}

}  // namespace
