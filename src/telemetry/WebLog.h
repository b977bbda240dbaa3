// The web-log client: the user identity, the user-operation and report logs,
// the tools and downloader queries of the web-log service, the IP
// geolocation, and analytics hits. Service origins are the deployment
// settings in force when the client is made.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/settings.h"
#include "telemetry/HttpPoster.h"
#include "telemetry/IWebLog.h"
#include "telemetry/weblog_get.h"

class WebLog final : public IWebLog {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    long get_connect_timeout_ms = 6000;
    long get_receive_timeout_ms = 6000;
    long get_total_timeout_ms = 20000;
    long post_connect_timeout_ms = 15000;
    long post_total_timeout_ms = 20000;
    std::string error_file = HttpPoster::DefaultErrorFilePath();
    std::string cookie_file = HttpPoster::DefaultCookieFilePath();
    // The time source of the use time.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };

  WebLog();
  explicit WebLog(Options options);
  ~WebLog();

  int AddUserLog(int operation_id, int result, const char* result_data, int software_id,
                 int language_id, int site_id, const char* current_version, const char* email,
                 int activity_id, int version_id) override;
  int GetUserId(const char** identity_guid, const char** user_id) override;
  int Reserved2() override { return -1; }
  int Reserved3() override { return -1; }
  int Reserved4() override { return -1; }
  int Reserved5() override { return -1; }
  int QueryTools(const char** answer, int software_id, int language_id) override;
  int QueryDownloader(const char** answer, int software_id, int language_id, int site_id) override;
  int ReportLog(int software_id, const char* email, const char* content,
                const char* upload_id) override;
  int PostAnalyticsEvent(const char* property_id, const char* application_name,
                         const char* application_version, const char* category,
                         const char* action, const char* label,
                         const char* custom_dimensions) override;

  // Abandons the request in progress and fails every later one at once.
  // Safe from any thread.
  void Cancel() { cancelled_ = true; }

  const std::string& service_address() const { return service_address_; }
  uint32_t use_time() const { return use_time_; }

  // The registry key of the stored identity (values "guid" and "user_id").
  static constexpr const char* kIdentityKey = "SOFTWARE\\GuidGuid13";
  // The user id given to a newly established identity.
  static constexpr const char* kNewUserId = "1001";

 private:
  int Fetch(const std::string& url, std::string& out);
  // Up to three fetches, repeated only while the transport fails.
  int FetchWithRetries(const std::string& url, std::string& out);
  void ResolveServiceAddress();
  int CheckIdentity();
  int Geolocate();
  void GeolocateIfNeeded();

  std::string identity_guid_;
  std::string user_id_;
  std::string outside_address_;
  std::string location_;
  std::string city_;
  uint32_t use_time_ = 0;
  Clock::time_point created_;
  std::string software_id_text_;
  std::string service_address_;
  std::string tools_answer_;
  std::string downloader_answer_;

  Options options_;
  platform::Settings settings_;
  std::atomic<bool> cancelled_{false};
  HttpPoster poster_;
};

namespace telemetry {

// "%08d".
std::string EightDigits(int value);

// The report log's content encoding: letters, digits and "-_.~" stay, a
// blank becomes "+", every other byte "%" and two upper-case hex digits.
std::string EncodeReportContent(const std::string& content);

// A new random GUID as "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X".
std::string NewGuidText();

struct GeoFields {
  std::string location;  // second field
  std::string city;      // sixth field
  std::string address;   // after the last comma
};
// Splits a geolocation CSV answer; a field the answer lacks is empty.
GeoFields ParseGeolocationAnswer(const std::string& answer);

}  // namespace telemetry
