// One report as the services store it: what the downloader sent, when, and
// the funnel step it proves.
#pragma once

#include <cstdint>
#include <string>

namespace services {

// The install funnel's steps, in order; kNone for reports that are no step.
enum class Step : int {
  kNone = 0,
  kLaunched = 1,
  kInstallPressed = 2,
  kDownloaded = 3,  // the package reached verification and failed it
  kVerified = 4,
  kInstalled = 5,
  kStarted = 6,
};

struct Event {
  int64_t at_ms = 0;      // receive time, milliseconds since the epoch
  std::string day;        // UTC day of at_ms, "YYYY-MM-DD"
  std::string source;     // "collect", "weblog", "config", "exception"
  std::string client_id;
  int64_t downloader_id = 0;
  std::string site;       // channel name of a hit, or the site id of a service request
  std::string product;
  std::string version;    // the downloader's version
  std::string category;
  std::string action;
  std::string label;
  int64_t value = 0;
  std::string cd[7];      // custom dimensions 1..7
  Step step = Step::kNone;
  std::string failure;    // the failure ending this report tells of, empty when none
};

// "YYYY-MM-DD" (UTC) of a time in milliseconds since the epoch.
std::string DayOf(int64_t at_ms);
int64_t NowMs();

}  // namespace services
