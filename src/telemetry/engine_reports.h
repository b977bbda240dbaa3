// The download engine's reports, sent through an analytics reporter: events
// as queued TrackEvent reports, operations as queued LogUserOperation ones.
#pragma once

#include "CDownloadTaskManager/download_reports.h"

class UserLogReporter;

// `reporter` must outlive every download given the result.
DownloadReports ReportsThrough(UserLogReporter* reporter);
