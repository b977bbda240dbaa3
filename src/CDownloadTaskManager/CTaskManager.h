// The generic task queue: the list of all tasks (owned), the active list
// (tasks handed out and finished tasks) and the waiting list (consumed from
// its back). Used only by the driver thread of one download.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CDownloadTaskManager/DownloadTask.h"

class CTaskManager {
 public:
  CTaskManager() = default;
  virtual ~CTaskManager() = default;
  CTaskManager(const CTaskManager&) = delete;
  CTaskManager& operator=(const CTaskManager&) = delete;

  // Removes the last waiting task, marks it running, makes it active; null
  // when nothing waits.
  virtual DownloadTask* getTask();
  // As getTask, but passes over waiting tasks whose NotBefore is after
  // `now_ms`: the last ready task of the waiting list.
  DownloadTask* getReadyTask(int64_t now_ms);
  // The earliest NotBefore of the waiting tasks; INT64_MAX when none waits.
  int64_t nextReadyTime() const;
  // 0 for a missing task, 1 otherwise.
  virtual int addWaitingTask(DownloadTask* task);
  virtual int addActiveTask(DownloadTask* task);

  // Takes ownership; a done task becomes active, any other one waits.
  void addTask(std::unique_ptr<DownloadTask> task);
  void clearTasks();
  bool hasWaitingTasks() const;
  bool hasUnfinishedTasks() const;
  // Orders the waiting list so that the segment nearest the file's start is
  // handed out first (the list is consumed from its back): the bytes then
  // arrive about in file order, and the package's digests can follow them
  // instead of reading the whole file once it is complete.
  void waitInFileOrder();
  // Moves active tasks that are new or returned back to the waiting list.
  void recycleTasks();
  bool isAllFinished() const;

  int32_t TasksCount = 0;

  const std::vector<std::unique_ptr<DownloadTask>>& allTasks() const { return tasks_; }
  size_t waitingCount() const { return waiting_.size(); }
  size_t activeCount() const { return active_.size(); }

 protected:
  std::vector<std::unique_ptr<DownloadTask>> tasks_;
  std::vector<DownloadTask*> active_;
  std::vector<DownloadTask*> waiting_;
};
