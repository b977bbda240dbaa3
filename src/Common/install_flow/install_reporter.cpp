/*
 * Passes a run's reports on to the process-wide reporter, which is fetched anew at each call, so
 * the adapter itself holds no state.
 */
#include "Common/install_flow/install_reporter.h"

#include "telemetry/UserLogReporter.h"
#include "telemetry/engine_reports.h"

namespace {

class ProcessReporter final : public InstallReporter {
 public:
  void Operation(const InstallOperation& operation, const std::string& detail, const std::string& label) override {
    GetReporter()->LogUserOperation(operation.id, operation.action, false, 0, detail, label, operation.category);
  }
  void Event(const std::string& category, const std::string& action, const std::string& label,
             bool at_once) override {
    GetReporter()->TrackEvent(category, action, label, at_once);
  }
  DownloadReports ForDownload() override { return ReportsThrough(GetReporter()); }
};

}  // namespace

// The object is built at the first call and lives until the program exits, so what ForDownload
// gives out stays valid for any run.
InstallReporter& ProcessInstallReporter() {
  static ProcessReporter reporter;
  return reporter;
}
