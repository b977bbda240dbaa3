/*
 * Ties the tests to the process-wide logger and reporter for the life of an object. LogCapture
 * points logging at a file in its own temporary folder and reads that file anew for each question;
 * ReportRecorder collects events through the reporter's observer and filters copies of them. Both
 * undo their hook on destruction.
 */
#include "engine_test_support.h"

#include <openssl/evp.h>

#include <algorithm>

#include "logging/log_setup.h"
#include "telemetry/engine_reports.h"

namespace engine_test {

LogCapture::LogCapture() : path_(dir_.File("engine.log")) { logging::ConfigureLogging(path_); }

// Runs before dir_ is destroyed, so logging has left the file when its folder goes.
LogCapture::~LogCapture() { logging::ResetLogging(); }

std::string LogCapture::Text() const { return testing_support::ReadFile(path_); }

int LogCapture::Count(const std::string& text) const {
  const std::string all = Text();
  int count = 0;
  // Steps past each hit, so hits don't overlap: "aa" in "aaaa" counts 2. The text must not be
  // empty.
  for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++count;
  return count;
}

ReportRecorder::ReportRecorder() {
  GetReporter()->SetObserver([this](const UserLogEvent& event, bool) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  });
}

// The observer holds this object's address and must be cleared before mutex_ and events_ go.
ReportRecorder::~ReportRecorder() { GetReporter()->SetObserver(nullptr); }

DownloadReports ReportRecorder::ForEngine() { return ReportsThrough(GetReporter()); }

std::vector<UserLogEvent> ReportRecorder::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<UserLogEvent> ReportRecorder::WithCategory(const std::string& category) const {
  std::vector<UserLogEvent> out;
  for (const auto& e : Events()) {
    if (e.category == category) out.push_back(e);
  }
  return out;
}

std::vector<UserLogEvent> ReportRecorder::WithAction(const std::string& action) const {
  std::vector<UserLogEvent> out;
  for (const auto& e : Events()) {
    if (e.action == action) out.push_back(e);
  }
  return out;
}

platform::Settings NetworkSettings() {
  platform::Settings settings;
  settings.assume_network_alive = true;
  return settings;
}

std::string Md5Of(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first, so byte 0x9f gives "9f"; lower case, as checkMD5 compares.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0f];
  }
  return text;
}

}  // namespace engine_test
