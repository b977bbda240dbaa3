// The C entry points of libweblog.so.
#include "telemetry/weblog_export.h"

#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "telemetry/WebLog.h"

namespace {

// The background reports of NSISLog. At unload (process end or dlclose)
// their clients are cancelled and their threads joined, so no thread runs
// on inside an unloaded library.
class BackgroundReports {
 public:
  ~BackgroundReports() {
    std::list<Job> jobs;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs.swap(jobs_);
    }
    for (Job& job : jobs) job.client->Cancel();
    for (Job& job : jobs) {
      if (job.thread.joinable()) job.thread.join();
    }
  }

  void Start(int operation_id, int software_id, int language_id, int site_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    ReapFinished();
    auto client = std::make_shared<WebLog>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([client, done, operation_id, software_id, language_id, site_id] {
      const char* guid = nullptr;
      const char* user = nullptr;
      for (int attempt = 0; attempt < 3 && (guid == nullptr || user == nullptr); ++attempt) {
        client->GetUserId(&guid, &user);
      }
      if (guid != nullptr && user != nullptr) {
        client->AddUserLog(operation_id, 1, "", software_id, language_id, site_id, "", "", 0, 0);
      }
      *done = true;
    });
    jobs_.push_back(Job{std::move(client), std::move(done), std::move(thread)});
  }

 private:
  struct Job {
    std::shared_ptr<WebLog> client;
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };

  void ReapFinished() {
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      if (*it->done) {
        it->thread.join();
        it = jobs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mutex_;
  std::list<Job> jobs_;
};

BackgroundReports& Reports() {
  static BackgroundReports reports;
  return reports;
}

}  // namespace

extern "C" {

IWebLog* CreateExportObj(void) {
  try {
    return new WebLog();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void DestroyExportObj(IWebLog* client) { delete static_cast<WebLog*>(client); }

void CancelExportObj(IWebLog* client) {
  if (client) static_cast<WebLog*>(client)->Cancel();
}

int NSISLog(int operation_id, int software_id, int language_id, int site_id) {
  try {
    Reports().Start(operation_id, software_id, language_id, site_id);
  } catch (const std::exception&) {
    // No memory or no thread: the report is lost, as any failed report is.
  }
  return 0;
}

}  // extern "C"
