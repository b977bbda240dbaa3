/*
 * Writes the task list as indented XML in bounded pieces. The first call to Next gives the head
 * with the totals, further calls add whole tasks until the piece is large enough, and the closing
 * tag follows the last task. One buffer is reused for all pieces, and an empty piece tells the
 * caller to stop.
 */
#include "CDownloadTaskManager/task_info_text.h"

namespace {

// A text as an XML printer writes it between tags.
std::string EscapeText(std::string_view text) {
  // Working character by character keeps the ampersand of an inserted entity from being escaped
  // again.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The value goes in as it is, so text that may hold markup characters must pass through EscapeText
// first.
void AppendField(std::string& out, std::string_view indent, std::string_view name, std::string_view value) {
  out.append(indent).append("<").append(name).append(">").append(value).append("</").append(name).append(">\n");
}

void AppendNumber(std::string& out, std::string_view indent, std::string_view name, int64_t value) {
  AppendField(out, indent, name, std::to_string(value));
}

constexpr std::string_view kLevel1 = "    ";
constexpr std::string_view kLevel2 = "        ";

}  // namespace

// The content is held by reference and must outlive this object. A piece size of 0 is raised to 1,
// as otherwise no task would ever pass the size test in Next. Both paths are escaped once because
// every task repeats them.
TaskInfoPieces::TaskInfoPieces(const TaskInfoContent& content, size_t piece_size)
    : content_(content),
      piece_size_(piece_size == 0 ? 1 : piece_size),
      escaped_remote_(EscapeText(content.remote_path)),
      escaped_local_(EscapeText(content.local_path)) {}

void TaskInfoPieces::AppendTask(const TaskRecord& task) {
  piece_.append(kLevel1).append("<Task>\n");
  AppendNumber(piece_, kLevel2, "StartPos", task.start);
  AppendNumber(piece_, kLevel2, "EndPos", task.end);
  AppendNumber(piece_, kLevel2, "DownloadedPos", task.downloaded);
  AppendField(piece_, kLevel2, "RemotePath", escaped_remote_);
  AppendField(piece_, kLevel2, "LocalPath", escaped_local_);
  AppendNumber(piece_, kLevel2, "TaskStatus", task.status);
  AppendNumber(piece_, kLevel2, "TaskId", task.id);
  AppendNumber(piece_, kLevel2, "RequestTimes", task.request_times);
  piece_.append(kLevel1).append("</Task>\n");
}

// The returned view points into piece_ and is valid only until the next call.
std::string_view TaskInfoPieces::Next() {
  piece_.clear();
  if (!head_done_) {
    head_done_ = true;
    piece_.append("<TaskInfo>\n");
    AppendNumber(piece_, kLevel1, "TasksCount", content_.tasks_count);
    AppendNumber(piece_, kLevel1, "ContentLength", content_.content_length);
    AppendNumber(piece_, kLevel1, "DownloadTime", content_.download_time);
  }
  // Size is tested before each append, so a piece may exceed the limit by one task. With a limit
  // of 1 and two tasks, the pieces are head, task, task, tail, then empty.
  while (next_task_ < content_.tasks.size() && piece_.size() < piece_size_) {
    AppendTask(content_.tasks[next_task_++]);
  }
  if (next_task_ == content_.tasks.size() && !tail_done_ && piece_.size() < piece_size_) {
    tail_done_ = true;
    piece_.append("</TaskInfo>\n");
  }
  return piece_;
}

std::string TaskInfoDocument(const TaskInfoContent& content) {
  std::string out;
  TaskInfoPieces pieces(content);
  for (std::string_view piece = pieces.Next(); !piece.empty(); piece = pieces.Next()) out.append(piece);
  return out;
}
