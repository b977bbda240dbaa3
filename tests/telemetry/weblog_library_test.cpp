// libweblog.so as other programs see it (a C program loads it), and the
// program's default reporter with the settings read from the settings file.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "fake_services.h"
#include "FuntionImpl/reporter_facts/reporter_facts.h"
#include "telemetry/UserLogReporter.h"
#include "test_support.h"

// Tests the reporting path end to end, from a settings file to the requests a fake service
// records. WriteConf points the service addresses at the fake, and DOWNLOADER_CONF names that
// file. One test spawns a separate C program that loads the shared library; the other uses the
// default reporter inside this process, from several threads.
extern char** environ;

namespace {

// The registry folder lies in the test's own temporary folder, so stored state goes away with it.
std::string WriteConf(const testing_support::TempDir& dir, const fakes::FakeServices& fake) {
  const std::string path = dir.File("downloader.conf");
  testing_support::WriteFile(path, "weblog_service = " + fake.origin() + "\n" +
                                       "weblog_address_file = " + fake.origin() +
                                       fakes::FakeServices::kAddressFilePath + "\n" +
                                       "geolocation_service = " + fake.origin() + "\n" +
                                       "analytics_endpoint = " + fake.origin() + "\n" +
                                       "analytics_property_id = UA-123456789-1\n" +
                                       "registry_dir = " + dir.File("registry") + "\n");
  return path;
}

TEST(WeblogLibrary, CProgramReportsThroughNsisLog) {
  fakes::FakeServices fake;
  testing_support::TempDir dir;
  const std::string conf = WriteConf(dir, fake);
  // Must be set before the spawn, because the child receives a copy of this environment.
  testing_support::ScopedEnv env("DOWNLOADER_CONF", conf);

  // The child reads this pipe as its standard input until end of file, which keeps it alive while
  // its report is still being sent.
  int to_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  // If the child kept the write end, it would hold its own input open and never see end of file.
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  std::string program = WEBLOG_C_CLIENT;
  std::string library = WEBLOG_LIBRARY;
  char* argv[] = {program.data(), library.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  ASSERT_EQ(spawned, 0);

  // The result is kept and asserted later, so that a missing report still lets the child end and
  // be reaped.
  const bool logged = fake.WaitForCount("/AddUserLog", 1, std::chrono::seconds(20));
  close(to_child[1]);  // lets the program end
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(logged);

  EXPECT_EQ(fake.Requests("/QueryTools").at(0).query, "LanguageId=00000002&SoftWareID=00000037");
  const auto logs = fake.Requests("/AddUserLog");
  ASSERT_EQ(logs.size(), 1u);
  const std::string& q = logs[0].query;
  // A result of 0 from rfind at position 0 means the query starts with this text. NSISLog(11501,
  // 37, 2, 118) gives the operation, software, language and site; the location fields between the
  // two compared pieces are left out.
  EXPECT_EQ(q.rfind("USER_ID=1001&OP_ID=00011501&SoftWareID=00000037&RegEmail=&UseTime=&", 0),
            0u)
      << q;
  EXPECT_NE(q.find("&LanguageId=00000002&Result=00000001&ResultData=&SiteID=00000118"
                   "&CurVersion=&ActivityID=00000000&VersionID=00000000"),
            std::string::npos)
      << q;
}

TEST(WeblogLibrary, DefaultReporterSendsWithTheSettingsFile) {
  fakes::FakeServices fake;
  testing_support::TempDir dir;
  testing_support::ScopedEnv env("DOWNLOADER_CONF", WriteConf(dir, fake));

  // As the program does at start-up, before anything reports.
  SetReporterFacts(GatherReporterFacts());
  // Each thread writes its own element and the vector is never resized meanwhile, so no lock is
  // needed. Equal pointers show that simultaneous first calls share one reporter.
  std::vector<UserLogReporter*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = GetReporter(); });
  }
  for (auto& t : threads) t.join();
  for (UserLogReporter* r : seen) EXPECT_EQ(r, seen[0]);

  UserLogReporter* reporter = GetReporter();
  reporter->SetReportContext(118, "Sample", "https://dl.example/a.exe");
  EXPECT_EQ(reporter->TrackEvent("CrashRate", "Close", "", true), 0);
  EXPECT_TRUE(fake.WaitForCount("/collect", 2));  // with launchDownloader001
  reporter->Stop();  // before the fake services and the folder go away
  const auto hits = fake.Requests("/collect");
  // Guards hits[0], since the wait above does not end the test when it fails.
  ASSERT_GE(hits.size(), 1u);
  EXPECT_NE(hits[0].body.find("&cd2=SEO&cd3=ZHCN&cd4=Sample&"), std::string::npos);
}

}  // namespace
