// The package's MD5 check with its stamp file, and the exception report.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "DownLoadImpl/CDownLoadImpl.h"
#include "engine_test_support.h"
#include "package_server.h"
#include "telemetry/exception_report.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// md5sum's answer for a file, as an independent reference.
std::string SystemMd5(const std::string& path) {
  // The single quotes let the path hold blanks, but not a single quote of its own.
  std::FILE* pipe = ::popen(("md5sum '" + path + "'").c_str(), "r");
  if (pipe == nullptr) return {};
  char digest[33] = {};
  // md5sum prints 32 hex digits and then the file name; only the digits are read. If the program
  // fails the result is shorter, which the caller's check for 32 characters catches.
  const size_t got = std::fread(digest, 1, 32, pipe);
  ::pclose(pipe);
  return std::string(digest, got);
}

TEST(CheckMd5, DigestsAndStampFile) {
  TempDir dir;
  const std::string abc = dir.File("abc.exe");
  WriteFile(abc, "abc");
  const std::string abc_md5 = "900150983cd24fb0d6963f7d28e17f72";  // RFC 1321 test suite
  const std::string big = dir.File("big.exe");
  // Two full blocks and a last one of 4321 bytes, so both the carrying on from block to block and
  // a partly filled end are covered.
  WriteFile(big, package_server::PatternContent(2 * 1048576 + 4321));  // three 1 MiB blocks
  const std::string big_md5 = SystemMd5(big);
  ASSERT_EQ(big_md5.size(), 32u);
  const std::string empty_md5 = "d41d8cd98f00b204e9800998ecf8427e";

  const struct {
    const char* name;
    std::string path;
    std::string md5;
    std::string md5_extra;
    int result;
    // The digest of the file itself, not the one asked for: it is expected in the stamp and the
    // log even where the check answers 0.
    std::string digest;
  } cases[] = {
      {"match", abc, abc_md5, "", 1, abc_md5},
      {"alternative matches", abc, "0123", abc_md5, 1, abc_md5},
      {"upper case does not match", abc, "900150983CD24FB0D6963F7D28E17F72", "", 0, abc_md5},
      {"no match", abc, "x", "y", 0, abc_md5},
      {"several blocks", big, big_md5, "", 1, big_md5},
      {"missing file digests empty input", dir.File("missing.exe"), empty_md5, "", 1, empty_md5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_test::LogCapture log;
    // Several cases share abc.exe. Without this, a stamp left by the case before could pass for
    // one that this call failed to write.
    std::remove((c.path + ".db").c_str());
    EXPECT_EQ(CDownLoadImpl::checkMD5(c.path, c.md5, c.md5_extra, "1.2.3.4"), c.result);
    EXPECT_EQ(ReadFile(c.path + ".db"), "1.2.3.4###" + c.digest);
    EXPECT_TRUE(log.Contains(" MD5 of file " + c.path + " is " + c.digest));
  }
}

TEST(CheckMd5, UnwritableStampIsPassedOverInSilence) {
  TempDir dir;
  const std::string path = dir.File("abc.exe");
  WriteFile(path, "abc");
  // A folder can't be opened for writing by any user, so this also works when the tests run as
  // root, where permission bits would not stop the write.
  ASSERT_EQ(::mkdir((path + ".db").c_str(), 0755), 0);  // a folder where the stamp would go
  EXPECT_EQ(CDownLoadImpl::checkMD5(path, "900150983cd24fb0d6963f7d28e17f72", "", "1"), 1);
}

TEST(ExceptionReport, BodiesNameTheFailedChecks) {
  // True means that the check failed. The two flags choose between MD5_Hash, MD5 and Hash in the
  // code, `id` becomes the pid and `source` the digit after Cfg; with neither flag set the body is
  // empty.
  const struct {
    bool md5;
    bool signature;
    int32_t id;
    int32_t source;
    const char* body;
  } cases[] = {
      {true, true, 192, 1, "pid=192&type=2&exception_code=MD5_Hash_Check_Fail_Cfg1"},
      {true, false, 192, 0, "pid=192&type=2&exception_code=MD5_Check_Fail_Cfg0"},
      {false, true, 7, 2, "pid=7&type=2&exception_code=Hash_Check_Fail_Cfg2"},
      {false, false, 192, 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExceptionReportBody(c.md5, c.signature, c.id, c.source), c.body);
}

TEST(ExceptionReport, PostedToTheAlertServiceAndLogged) {
  package_server::PackageServer server;
  server.SetAlertResponse("{\"code\":0}");
  platform::Settings settings;
  settings.alert_service = server.Url("");
  // Must outlive the calls below, as SendExceptionReport takes no address and finds the service
  // through the settings.
  engine_test::ScopedSettings scoped(settings);
  engine_test::LogCapture log;

  EXPECT_EQ(SendExceptionReport(true, true, 192, 1), 0);
  const auto alerts = server.Alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].body, "pid=192&type=2&exception_code=MD5_Hash_Check_Fail_Cfg1");
  EXPECT_EQ(alerts[0].content_type, "application/x-www-form-urlencoded");
  EXPECT_TRUE(log.Contains(
      " Send error report: pid=192&type=2&exception_code=MD5_Hash_Check_Fail_Cfg1, response is {\"code\":0}, return 0"));

  // With no failed check the call answers -1, and the count of alerts stays at the one sent above.
  EXPECT_EQ(SendExceptionReport(false, false, 192, 1), -1);
  EXPECT_EQ(server.Alerts().size(), 1u) << "nothing failed, nothing sent";
}

TEST(ExceptionReport, UnreachableServiceShowsOnlyInTheLog) {
  platform::Settings settings;
  // Nothing is expected to listen on this loopback port, so the connection is refused at once
  // instead of running into a timeout.
  settings.alert_service = "http://127.0.0.1:1";
  engine_test::ScopedSettings scoped(settings);
  engine_test::LogCapture log;
  // The same number is returned and written to the log, where the response stays blank.
  EXPECT_EQ(SendExceptionReport(false, true, 192, 2), 7);
  EXPECT_TRUE(log.Contains(" Send error report: pid=192&type=2&exception_code=Hash_Check_Fail_Cfg2, response is , return 7"));
}

TEST(ExceptionReport, MissingServiceFailsAtOnce) {
  engine_test::ScopedSettings scoped(platform::Settings{});
  engine_test::LogCapture log;
  EXPECT_NE(SendExceptionReport(true, false, 1, 1), 0);
  // The text stops before the number, since the test asks only that it isn't 0.
  EXPECT_TRUE(log.Contains(" Send error report: pid=1&type=2&exception_code=MD5_Check_Fail_Cfg1, response is , return "));
}

}  // namespace
