/*
 * Connects the download engine's two report callbacks to a UserLogReporter. Both closures hold the
 * bare pointer without owning it, and fill in false and 0 for the arguments that the engine does
 * not supply.
 */
#include "telemetry/engine_reports.h"

#include "telemetry/UserLogReporter.h"

DownloadReports ReportsThrough(UserLogReporter* reporter) {
  DownloadReports reports;
  reports.event = [reporter](const std::string& category, const std::string& action, const std::string& label) {
    reporter->TrackEvent(category, action, label, false);
  };
  reports.operation = [reporter](int32_t operation_id, const std::string& action, const std::string& detail,
                                 const std::string& label, const std::string& category) {
    reporter->LogUserOperation(operation_id, action, false, 0, detail, label, category);
  };
  return reports;
}
