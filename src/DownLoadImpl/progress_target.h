// Where the download shows its progress: the process-wide progress target,
// which the main window publishes before a download and implements.
#pragma once

#include <cstdint>

class IDownloadProgressTarget {
 public:
  virtual ~IDownloadProgressTarget() = default;
  // Shows DownloadProgressShare(downloaded, total) per cent: the download
  // phase fills the bar from 0 to 80.
  virtual void SetDownloadProgress(int64_t downloaded, int64_t total) = 0;
};

// Publishes the target (null to withdraw it); the caller keeps it alive
// while downloads may run.
void SetDownloadProgressTarget(IDownloadProgressTarget* target);
IDownloadProgressTarget* GetDownloadProgressTarget();

// downloaded / total * 80 in single precision; 0 when negative or when the
// total is not positive.
float DownloadProgressShare(int64_t downloaded, int64_t total);
