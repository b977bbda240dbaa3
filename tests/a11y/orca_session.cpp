/*
 * Runs the Orca screen reader as a child process and turns its debug output into a list of
 * utterances that tests can wait on. Orca writes into a pseudo-terminal; a reader thread takes the
 * bytes from its master side, keeps them whole for failure messages and feeds them to the parser,
 * which splits them into lines, records and finally utterances. The output and the parser are
 * shared under one mutex, and every chunk wakes the waiting calls, which test their condition
 * again. Shutdown ends Orca first, then the speech server, then the reader, and closes the
 * descriptors last.
 */
#include "orca_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace a11y {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRecord = "SPEECH OUTPUT: '";
constexpr std::string_view kFocusMove = "ORCA: Changing locusOfFocus from ";

// Orca's echo of a key ("tab ", "left shift "): the only utterances that end
// with a blank.
bool IsKeyEcho(const std::string& utterance) { return !utterance.empty() && utterance.back() == ' '; }

// Whether a debug line starts a record ("08:23:21.311993 - ...").
bool StartsRecord(std::string_view line) {
  // The stamp fills 15 characters (08:23:21.311993) and the separator the next three, so a shorter
  // line can't match and the size test keeps the indexing in range.
  return line.size() >= 18 && line[2] == ':' && line[5] == ':' && line[8] == '.' && line.substr(15, 3) == " - ";
}

// The pid speech-dispatcher wrote when Orca's client started it.
pid_t SpeechDispatcherPid(const std::string& runtime_dir) {
  const std::string file = runtime_dir + "/speech-dispatcher/pid/speech-dispatcher.pid";
  if (!std::filesystem::exists(file)) return -1;
  const int pid = std::atoi(testing_support::ReadFile(file).c_str());
  // atoi gives 0 for text that is no number, and kill() takes 0 and negative values as process
  // groups, so only a pid above 1 is passed on.
  return pid > 1 ? pid : -1;
}

// Ends a process that is not our child: TERM, then KILL if it stays.
void EndDaemon(pid_t pid) {
  if (pid <= 1 || kill(pid, SIGTERM) != 0) return;
  // waitpid works only on children, so signal 0 is used to probe: it delivers nothing and fails
  // once the process is gone.
  if (!testing_support::WaitFor([&] { return kill(pid, 0) != 0; }, 3s)) kill(pid, SIGKILL);
}

}  // namespace

// A chunk may stop in the middle of a line. Only complete lines are parsed; the rest stays in
// partial_line_ until a later chunk brings its newline.
void SpeechParser::Feed(std::string_view text) {
  partial_line_.append(text);
  size_t start = 0;
  for (size_t nl = partial_line_.find('\n'); nl != std::string::npos; nl = partial_line_.find('\n', start)) {
    std::string line = partial_line_.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Line(line);
    start = nl + 1;
  }
  partial_line_.erase(0, start);
}

// A record has no end mark of its own: it is closed by the next stamped line, so the latest
// utterance appears in spoken_ only when more output follows. Closing it before noting a focus
// move makes the stored number the index of the first utterance after that move: with two spoken
// before it, 2.
void SpeechParser::Line(const std::string& line) {
  if (StartsRecord(line)) {
    EndRecord();
    if (line.find(kFocusMove) != std::string::npos) focus_moves_.push_back(spoken_.size());
    const size_t at = line.find(kRecord);
    if (at != std::string::npos) {
      in_record_ = true;
      record_ = line.substr(at + kRecord.size());
    }
  } else if (in_record_) {
    // An utterance of several lines.
    record_ += "\n" + line;
  }
}

void SpeechParser::EndRecord() {
  if (!in_record_) return;
  in_record_ = false;
  // The utterance ends at the quote before the voice that follows it.
  size_t quote = std::string::npos;
  // The earliest tail wins, because the voice part may hold quotes too. From "it's on' {'rate':
  // 50}" the tail "' {" at 7 leaves "it's on"; the last quote would have kept part of the voice.
  for (const char* tail : {"'{", "' {", "' voice="}) {
    const size_t q = record_.find(tail);
    if (q != std::string::npos && (quote == std::string::npos || q < quote)) quote = q;
  }
  if (quote == std::string::npos) quote = record_.rfind('\'');
  spoken_.push_back(record_.substr(0, quote == std::string::npos ? record_.size() : quote));
  record_.clear();
}

std::vector<std::string> SpokenIn(std::string_view debug_output) {
  SpeechParser parser;
  parser.Feed(debug_output);
  // The last record ends with the output.
  parser.Feed("00:00:00.000000 - end\n");
  return parser.spoken();
}

OrcaSession::OrcaSession(const SessionBus& bus, const std::string& locale, std::chrono::milliseconds timeout) {
  for (const char* folder : {"home", "config/speech-dispatcher", "runtime", "data", "cache"}) {
    std::filesystem::create_directories(dir_.File(folder));
  }
  // The XDG rules want the runtime folder open to its owner alone.
  chmod(dir_.File("runtime").c_str(), 0700);
  // Speech goes to the dummy module: nothing is played, and the server
  // leaves soon after its last client.
  testing_support::WriteFile(dir_.File("config/speech-dispatcher/speechd.conf"),
                             "AddModule \"dummy\" \"sd_dummy\" \"\"\n"
                             "DefaultModule dummy\n"
                             "Timeout 2\n");
  // The debug output through a pseudo-terminal: Python writes a terminal
  // line by line. Raw, so that lines end as Orca ends them.
  char terminal_name[256] = {};
  termios raw{};
  cfmakeraw(&raw);
  // On failure ready_ stays false and pid_ stays -1, so ok() reports it and Stop() only closes
  // what was opened.
  if (openpty(&terminal_, &orca_side_, terminal_name, &raw, nullptr) != 0 || pipe2(wake_, O_CLOEXEC) != 0) return;
  fcntl(terminal_, F_SETFD, FD_CLOEXEC);
  // This side stays open here because reading the master fails once no process holds the other
  // side, which would end the reader early.
  fcntl(orca_side_, F_SETFD, FD_CLOEXEC);
  reader_ = std::thread([this] { Read(); });

  const std::string debug_arg = std::string("--debug-file=") + terminal_name;
  const std::string out = dir_.File("orca.out");
  const std::map<std::string, std::string> env = {
      {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
      {"HOME", dir_.File("home")},
      {"XDG_CONFIG_HOME", dir_.File("config")},
      {"XDG_RUNTIME_DIR", dir_.File("runtime")},
      {"XDG_DATA_HOME", dir_.File("data")},
      {"XDG_CACHE_HOME", dir_.File("cache")},
      {"LANG", locale},
      {"LANGUAGE", ""},
      {"LC_ALL", locale},
      {"GSETTINGS_BACKEND", "memory"},
      {"AT_SPI_BUS_ADDRESS", ""},
      {"NO_AT_BRIDGE", "1"},
  };
  pid_ = fork();
  if (pid_ == 0) {
    for (const auto& [name, value] : env) {
      // An empty value stands for a variable to remove, so that Orca doesn't inherit the test's
      // own.
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    execlp("orca", "orca", "--replace", debug_arg.c_str(), static_cast<char*>(nullptr));
    // _exit leaves the parent's exit handlers and buffered output alone. The parent isn't told
    // that Orca could not be started; its wait for speech simply runs out.
    _exit(127);
  }
  if (pid_ < 0) return;
  // Ready once it has spoken: its listeners are registered by then.
  ready_ = WaitFor(0, [](const std::vector<std::string>& s) { return !s.empty(); }, timeout);
}

OrcaSession::~OrcaSession() { Stop(); }

void OrcaSession::Read() {
  char buffer[16384];
  for (;;) {
    // The poll has no timeout, so a byte in the wake pipe is what ends a reader that gets no more
    // output.
    pollfd fds[2] = {{terminal_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const ssize_t n = read(terminal_, buffer, sizeof buffer);
    if (n <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    output_.append(buffer, static_cast<size_t>(n));
    parser_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    grew_.notify_all();
  }
}

std::vector<std::string> OrcaSession::Spoken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parser_.spoken();
}

// `done` runs with mutex_ held, so it must not call this session's locking methods such as
// Spoken(). A `from` past the end gives it an empty list.
bool OrcaSession::WaitFor(size_t from, const std::function<bool(const std::vector<std::string>&)>& done,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return grew_.wait_for(lock, timeout, [&] {
    const std::vector<std::string>& all = parser_.spoken();
    return done({all.begin() + static_cast<long>(std::min(from, all.size())), all.end()});
  });
}

size_t OrcaSession::FocusMoves() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parser_.focus_moves().size();
}

bool OrcaSession::WaitForFocusSpeech(size_t from, size_t spoken_from,
                                     const std::function<bool(const std::vector<std::string>&)>& done,
                                     std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return grew_.wait_for(lock, timeout, [&] {
    const std::vector<std::string>& all = parser_.spoken();
    if (done({all.begin() + static_cast<long>(std::min(spoken_from, all.size())), all.end()})) return true;
    const std::vector<size_t>& moves = parser_.focus_moves();
    // With `from` 2 and moves {0, 1, 3}, only the third move counts, and utterances are searched
    // from index 3. A key echo such as "tab " doesn't satisfy the wait.
    for (size_t m = from; m < moves.size(); ++m) {
      for (size_t i = moves[m]; i < all.size(); ++i) {
        if (!IsKeyEcho(all[i])) return true;
      }
    }
    return false;
  });
}

// The reader runs on while Orca shuts down, so Orca can't block on a full terminal. The speech
// server's pid file lies in dir_, which outlives this call because members are destroyed after the
// destructor's body.
void OrcaSession::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    if (!testing_support::WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    EndDaemon(SpeechDispatcherPid(dir_.File("runtime")));
  }
  if (reader_.joinable()) {
    const char wake = 1;
    if (write(wake_[1], &wake, 1) != 1) {
      // The reader also ends when the terminal closes.
      close(orca_side_);
      orca_side_ = -1;
    }
    reader_.join();
  }
  for (int* fd : {&terminal_, &orca_side_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

std::string OrcaSession::DebugOutput() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

// Works on a copy of the output, so the lock isn't held during the search. Lines with "Dequeued"
// are left out, and a last line without a newline still counts.
std::string OrcaSession::FocusEvents() const {
  std::string out;
  const std::string text = DebugOutput();
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    if (line.find("EVENT MANAGER: ") != std::string_view::npos && line.find("Dequeued") == std::string_view::npos &&
        (line.find("state-changed:focused") != std::string_view::npos ||
         line.find("window:activate") != std::string_view::npos)) {
      out.append(line).append("\n");
    }
    at = end + 1;
  }
  return out;
}

}  // namespace a11y
