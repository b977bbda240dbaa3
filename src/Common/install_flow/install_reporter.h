// What an installation run reports to the analytics, through an interface
// the run is given: the process-wide reporter in the program, a recording
// one in tests. The user operations the run sends are named here, once.
#pragma once

#include <cstdint>
#include <string>

#include "CDownloadTaskManager/download_reports.h"

// One user operation of the run: its id, action and category.
struct InstallOperation {
  int32_t id;
  const char* action;
  const char* category;
};

namespace install_operations {
inline constexpr InstallOperation kBeginDownload{11529, "BeginDownload001", "DownloaderInfo"};
inline constexpr InstallOperation kDownloaderFailed{11524, "DownloaderFailed", "DownloaderInfo00"};
inline constexpr InstallOperation kDownloadSuccess{11525, "DownloadSuccess001", "DownloaderInfo00"};
inline constexpr InstallOperation kBeginInstall{11526, "BeginInstall001", "DownloaderInfo"};
inline constexpr InstallOperation kInstallFailed{11528, "InstallFailed", "DownloaderInfo"};
inline constexpr InstallOperation kInstallFinish{11527, "InstallFinish001", "DownloaderInfo00"};
inline constexpr InstallOperation kInstallTime{11506, "InstalllProgramTime", "DownloaderInfo00"};
}  // namespace install_operations

class InstallReporter {
 public:
  virtual ~InstallReporter() = default;
  // A queued user operation with its detail and label.
  virtual void Operation(const InstallOperation& operation, const std::string& detail = "",
                         const std::string& label = "") = 0;
  // An event, queued unless `at_once`.
  virtual void Event(const std::string& category, const std::string& action, const std::string& label,
                     bool at_once = false) = 0;
  // Where the download engine's own reports of a download go; valid while
  // this reporter lives.
  virtual DownloadReports ForDownload() = 0;
};

// The run's reports through the process-wide analytics reporter.
InstallReporter& ProcessInstallReporter();
