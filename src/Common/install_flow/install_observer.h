// How an installation run tells its watcher what happens: the window shows
// it (posting to its UI thread), the unattended mode prints it. Every call
// but the checks' questions comes from the run's own threads: its worker
// (the download's figures from inside the engine's watch) and, while the
// package is verified, the verification's progress thread, which is joined
// before the worker says more. So calls never overlap, in the run's order.
#pragma once

#include <string>

#include "Common/install_flow/install_progress.h"
#include "Common/install_flow/install_question.h"
#include "Common/install_flow/install_stage.h"

class InstallObserver {
 public:
  virtual ~InstallObserver() = default;
  virtual void OnStage(InstallStage stage) = 0;
  // Each new figure of the run's progress, as it comes: a watcher decides
  // itself how often it shows one (and always shows a complete one).
  virtual void OnProgress(const InstallProgress& progress) = 0;
  // The address list gained `url` (from the download page).
  virtual void OnSourceAdded(const std::string& url) = 0;
  // The run downloads from `url` from now on.
  virtual void OnSourceChosen(const std::string& url) = 0;
  // Asks `question` and waits for the answer.
  virtual InstallAnswer Ask(InstallQuestion question) = 0;
  // The user asked to leave after a failure; the close was reported.
  virtual void OnQuitAsked() = 0;
  // The run handed back: its work is over (later calls only report).
  virtual void OnEnding(InstallEnding ending) = 0;
  // The run's thread is about to end; nothing more comes from it.
  virtual void OnRunEnded() {}
  // Why the run cannot go on and what would help, in English words (the
  // log has the same line; the window shows its own texts instead).
  virtual void OnExplanation(const std::string& /*text*/) {}
  // The setup package ran and ended with a failure status: its own exit
  // status (128 + the signal that ended it).
  virtual void OnSetupExited(int /*status*/) {}
};
