/*
 * Keeps the progress target in an atomic pointer, so threads can publish and fetch it without a
 * lock, and scales byte counts to the bar.
 */
#include "DownLoadImpl/progress_target.h"

#include <atomic>

namespace {
std::atomic<IDownloadProgressTarget*> g_target{nullptr};
}

void SetDownloadProgressTarget(IDownloadProgressTarget* target) { g_target = target; }

IDownloadProgressTarget* GetDownloadProgressTarget() { return g_target.load(); }

float DownloadProgressShare(int64_t downloaded, int64_t total) {
  if (total <= 0) return 0.0f;
  // Converted before dividing, so 50 of 200 gives 20 instead of an integer zero.
  const float share = static_cast<float>(downloaded) / static_cast<float>(total) * 80.0f;
  if (static_cast<int>(share) < 0) return 0.0f;
  return share;
}
