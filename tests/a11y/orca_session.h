// A real screen reader against the test's windows: Debian's Orca on the
// test's private session bus (and so on its accessibility bus), with a home
// and XDG folders of its own, speaking through speech-dispatcher's dummy
// module (no sound). What it speaks is read from its debug output: the
// records "SPEECH OUTPUT: '...'". Orca writes that output through a
// pseudo-terminal, so that each line comes as it is written (to a file it
// would come in blocks of kilobytes).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "atspi_client.h"
#include "test_support.h"

namespace a11y {

// Orca's debug output read as it comes: the utterances, in order.
class SpeechParser {
 public:
  void Feed(std::string_view text);
  const std::vector<std::string>& spoken() const { return spoken_; }
  // For each time Orca moved its focus, how many utterances came before.
  const std::vector<size_t>& focus_moves() const { return focus_moves_; }

 private:
  void Line(const std::string& line);
  void EndRecord();
  std::string partial_line_;
  std::string record_;  // the speech record being read (it may span lines)
  bool in_record_ = false;
  std::vector<std::string> spoken_;
  std::vector<size_t> focus_moves_;
};

// The utterances of a whole debug output.
std::vector<std::string> SpokenIn(std::string_view debug_output);

class OrcaSession {
 public:
  // Starts Orca on `bus` with its folders in a new temporary folder, speaking
  // in `locale` (its own words: roles, states), and waits until it has
  // spoken its first words; ok() is false when it did not within the time.
  OrcaSession(const SessionBus& bus, const std::string& locale, std::chrono::milliseconds timeout);
  ~OrcaSession();
  OrcaSession(const OrcaSession&) = delete;
  OrcaSession& operator=(const OrcaSession&) = delete;

  bool ok() const { return ready_; }
  // Everything spoken so far.
  std::vector<std::string> Spoken() const;
  // Waits, on new output, until `done` is true of what was spoken since
  // `from` (an index into Spoken()), or the time is up.
  bool WaitFor(size_t from, const std::function<bool(const std::vector<std::string>&)>& done,
               std::chrono::milliseconds timeout) const;
  // Waits until Orca has moved its focus after the `from`th move and said
  // what it moved to (key echoes aside), or `done` is true of what was
  // spoken since `spoken_from`, or the time is up; false only then.
  bool WaitForFocusSpeech(size_t from, size_t spoken_from,
                          const std::function<bool(const std::vector<std::string>&)>& done,
                          std::chrono::milliseconds timeout) const;
  size_t FocusMoves() const;
  // Orca's whole debug output.
  std::string DebugOutput() const;
  // The focus and window events Orca received (for failure messages).
  std::string FocusEvents() const;

 private:
  void Read();
  void Stop();
  testing_support::TempDir dir_;
  pid_t pid_ = -1;
  int terminal_ = -1;     // the pseudo-terminal's master side, read here
  int orca_side_ = -1;    // its other side, kept open while Orca runs
  int wake_[2] = {-1, -1};
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable grew_;
  std::string output_;
  SpeechParser parser_;
  bool ready_ = false;
};

}  // namespace a11y
