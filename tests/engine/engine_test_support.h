// Helpers of the engine tests: the diagnostic log captured in a file, the
// reports the engine makes, and deployment settings for one test.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "CDownloadTaskManager/download_reports.h"
#include "platform/settings.h"
#include "telemetry/UserLogReporter.h"
#include "test_support.h"

namespace engine_test {

// Segments are a mebibyte; sizes in the tests are counted in them.
inline constexpr int64_t kMiB = 1048576;

// Sends the log to a fresh file for the life of the object.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string Text() const;
  bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
  int Count(const std::string& text) const;

 private:
  testing_support::TempDir dir_;
  std::string path_;
};

// Records every report made through the reporter while it lives.
class ReportRecorder {
 public:
  ReportRecorder();
  ~ReportRecorder();
  // The engine's reports, sent through the reporter (and so recorded here).
  static DownloadReports ForEngine();
  std::vector<UserLogEvent> Events() const;
  std::vector<UserLogEvent> WithCategory(const std::string& category) const;
  std::vector<UserLogEvent> WithAction(const std::string& action) const;

 private:
  mutable std::mutex mutex_;
  std::vector<UserLogEvent> events_;
};

using testing_support::ScopedSettings;

// Settings with the network taken as present (test machines may have only
// the loopback interface).
platform::Settings NetworkSettings();

std::string Md5Of(const std::string& data);

}  // namespace engine_test
