// The segment tasks of one package: the length probe, the split into 1 MiB
// segments, the task-information file that lets a download resume, and the
// progress sums the driver reads.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "CDownloadTaskManager/CTaskManager.h"
#include "CDownloadTaskManager/DownloadAddress.h"
#include "CDownloadTaskManager/download_reports.h"
#include "CDownloadTaskManager/task_info_text.h"

class CLibcurlTool;

class CDownloadTaskManager : public CTaskManager {
 public:
  CDownloadTaskManager(std::string remote_url, std::string local_path, std::string taskinfo_path);

  // Length probe: one HEAD request whose redirects libcurl follows; the
  // address becomes the one they led to. The file length (0 when none is
  // found); `code` receives the transfer result.
  int64_t getContentLength(int& code);
  // The transfer result of the last length probe (0: it succeeded).
  int lastProbeError() const { return last_probe_error_; }
  // Probes up to five times and splits the file into segments.
  int generateDownloadTask(const std::string& label);
  // Resumes from the task-information file, or generates afresh when the file
  // is missing, unreadable or fails the check.
  int loadDownloadTask(const std::string& label);
  // Rewrites the task-information file (crash-safe); always 1. With a data
  // sync set, a save that records progress takes it first, then makes the
  // package data durable, then writes the file: a file that survives a power loss
  // never counts bytes that did not. A failed sync leaves the file as it was.
  int saveTaskInfo();
  // The same save in two halves, for a driver that leaves the waiting for the
  // disk to another thread: what the file will say (taken where the tasks are
  // driven), then the data sync and the write (one caller at a time).
  // A compact copy of the tasks (a few dozen bytes each), not the text: the
  // text is made piece by piece while it is written.
  struct TaskInfoSnapshot {
    TaskInfoContent content;
    bool marks_progress = false;
  };
  TaskInfoSnapshot snapshotTaskInfo() const;
  int writeTaskInfo(const TaskInfoSnapshot& snapshot);
  void setDataSync(std::function<bool()> sync) { data_sync_ = std::move(sync); }
  // Empties the package file; used when the task file no longer fits the
  // file on the server.
  void setDataDiscard(std::function<bool()> discard) { data_discard_ = std::move(discard); }
  // The transfer handle the length probe runs on (may be null: a handle of
  // its own): the download thread owning it then finds the probe's
  // connection open, and the handle's share keeps the probe's TLS session
  // for the other threads.
  void setProbeTool(CLibcurlTool* tool) { probe_tool_ = tool; }
  // The bytes the volume of the package folder has for it; nullopt when it
  // cannot be told. A new task list is made only for a length that fits.
  // By default the volume of the package file's folder is asked.
  void setFreeSpace(std::function<std::optional<uint64_t>()> free_space) { free_space_ = std::move(free_space); }
  // Where the probe's reports go (the CDN status, the "GetSize" record).
  void setReports(DownloadReports reports) { reports_ = std::move(reports); }

  // Sum of DownloadedPos - StartPos + 1 over all tasks (read atomically).
  int64_t getDownloadedSize() const;
  int32_t getRequestTimes() const;
  int64_t addDownloadTime(int64_t milliseconds);

  // The document written by saveTaskInfo.
  std::string taskInfoText() const;
  // Reads a task-information document into the lists (no check).
  void readTaskInfo(const std::string& text);
  // EC_SUCCESS when the loaded tasks form a sound row; EC_TASKINFO_INVALID
  // otherwise. Runs one length probe first: when the server names another
  // length than the task file's, the file changed there, and the task file
  // and the partial package are thrown away (EC_TASKINFO_INVALID).
  int checkTaskInfo();

  static std::string formatSize(int64_t bytes);

  // The download address, after the redirects the probe followed.
  std::string remoteUrl() const { return address_.get(); }
  const DownloadAddress& address() const { return address_; }
  const std::string& localPath() const { return local_path_; }
  const std::string& taskInfoPath() const { return taskinfo_path_; }

  int64_t ContentLength = 0;
  int64_t DownloadTime = 0;

  // The part of the check that looks at the tasks alone (no probe): a sound
  // row that covers ContentLength, whose count is TasksCount.
  bool checkTasks() const;

 private:

  std::string taskinfo_path_;
  DownloadAddress address_;
  std::string local_path_;
  std::function<bool()> data_sync_;
  std::function<bool()> data_discard_;
  std::function<std::optional<uint64_t>()> free_space_;
  CLibcurlTool* probe_tool_ = nullptr;
  DownloadReports reports_;
  int last_probe_error_ = 0;
};
