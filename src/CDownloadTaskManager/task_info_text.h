// The task-information file's text, made from a compact copy of the tasks:
// the indented XML document a download resumes from. It is made piece by
// piece, so that a file of tens of thousands of tasks is written without
// its whole text, or a document tree of it, in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the file says of one task.
struct TaskRecord {
  int64_t start = 0;
  int64_t end = 0;
  int64_t downloaded = 0;
  int32_t status = 0;
  int32_t id = 0;
  int32_t request_times = 0;
};

struct TaskInfoContent {
  int32_t tasks_count = 0;
  int64_t content_length = 0;
  int64_t download_time = 0;
  std::string remote_path;
  std::string local_path;
  std::vector<TaskRecord> tasks;
};

// Gives the document in pieces of about `piece_size` bytes, in order; an
// empty piece after the last. The document is the one tinyxml2 prints for
// the same tree (four blanks per level, "&", "<" and ">" of a text written
// as entities), so files written before and after read alike.
class TaskInfoPieces {
 public:
  explicit TaskInfoPieces(const TaskInfoContent& content, size_t piece_size = 256 * 1024);
  std::string_view Next();

 private:
  void AppendTask(const TaskRecord& task);

  const TaskInfoContent& content_;
  size_t piece_size_;
  size_t next_task_ = 0;
  bool head_done_ = false;
  bool tail_done_ = false;
  std::string escaped_remote_;
  std::string escaped_local_;
  std::string piece_;
};

// The whole document at once (for a small file, and for tests).
std::string TaskInfoDocument(const TaskInfoContent& content);
