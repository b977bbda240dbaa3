// The exception report: tells the product-alert service which integrity
// check of a downloaded package failed. Fire-and-forget; the outcome only
// reaches the diagnostic log.
#pragma once

#include <cstdint>
#include <string>

// The form body for the failed checks; empty when neither failed.
std::string ExceptionReportBody(bool md5_failed, bool signature_failed, int32_t downloader_id,
                                int32_t config_source);

// Posts the body to the alert service (deployment setting `alert_service`
// followed by "/api/exception/send") and logs " Send error report: ...".
// Returns the transfer's result code, or -1 when there was nothing to report.
int SendExceptionReport(bool md5_failed, bool signature_failed, int32_t downloader_id, int32_t config_source);
