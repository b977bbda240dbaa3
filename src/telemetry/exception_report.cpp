/*
 * Turns the outcome of two integrity checks into a form body and posts it synchronously to the
 * alert service. The body doubles as the decision to send: when it is empty, neither the reporter
 * nor the settings are consulted.
 */
#include "telemetry/exception_report.h"

#include <cstdio>

#include "CLibcurlTool/CLibcurlTool.h"
#include "logging/log.h"
#include "platform/settings.h"
#include "telemetry/UserLogReporter.h"

std::string ExceptionReportBody(bool md5_failed, bool signature_failed, int32_t downloader_id,
                                int32_t config_source) {
  const char* format = nullptr;
  // The double failure has to be tested first, or the MD5 branch would hide the signature failure.
  // With downloader_id 12 and config_source 3 it gives
  // "pid=12&type=2&exception_code=MD5_Hash_Check_Fail_Cfg3".
  if (md5_failed && signature_failed) {
    format = "pid=%d&type=2&exception_code=MD5_Hash_Check_Fail_Cfg%d";
  } else if (md5_failed) {
    format = "pid=%d&type=2&exception_code=MD5_Check_Fail_Cfg%d";
  } else if (signature_failed) {
    format = "pid=%d&type=2&exception_code=Hash_Check_Fail_Cfg%d";
  } else {
    return {};
  }
  char body[1024];
  std::snprintf(body, sizeof body, format, static_cast<int>(downloader_id), static_cast<int>(config_source));
  return body;
}

int SendExceptionReport(bool md5_failed, bool signature_failed, int32_t downloader_id, int32_t config_source) {
  const std::string body = ExceptionReportBody(md5_failed, signature_failed, downloader_id, config_source);
  if (body.empty()) return -1;
  // A user who declined also yields -1, which no CURLcode uses; the body then goes to the log
  // only.
  if (GetReporter()->ReportingDeclined()) {
    LOGI << " Error report not sent: " << body << ", the user declined the improvement plan";
    return -1;
  }
  const std::string url = platform::GetSettings().alert_service + "/api/exception/send";
  std::string response;
  CURLcode code;
  {
    CLibcurlTool tool;
    code = tool.postContent(url, body, response, "");
  }
  LOGI << " Send error report: " << body << ", response is " << response << ", return " << static_cast<int>(code);
  return static_cast<int>(code);
}
