// How an installation run tells its watcher what happens: the window shows
// it (posting to its UI thread), the unattended mode prints it. Every call
// but the checks' questions comes from the run's own thread.
#pragma once

#include <string>

// The stages a run goes through, in this order (a run that fails stops at
// the stage it failed in and then reports kFailed).
enum class InstallStage {
  kFolderChecked,  // the installation folder passed its checks (before the run's thread)
  kPreparing,    // download folder and source selection
  kDownloading,
  kVerifying,
  kInstalling,
  kFailed,       // the failure page: the run ended without an installed product
};

// How a run ended.
enum class InstallEnding {
  kInstalled,           // the installer finished successfully
  kDownloaded,          // a package that is not run was downloaded and kept
  kChecksRefused,       // a check before the run refused it (nothing started)
  kFolderFailed,        // the download folder could not be prepared
  kDownloadFailed,
  kVerificationFailed,
  kInstallerFailed,     // the installer ended with a failure status, or could not start
  kInstallerTimedOut,
};

const char* InstallStageName(InstallStage stage);
const char* InstallEndingName(InstallEnding ending);

// The user's answer to a question (a message box): its Yes or No button, or
// the box closed without either (also when it could not be shown).
enum class InstallAnswer { kYes, kNo, kClosed };

class InstallObserver {
 public:
  virtual ~InstallObserver() = default;
  virtual void OnStage(InstallStage stage) = 0;
  // The progress bar's value, 0 to 100.
  virtual void OnProgress(int percent) = 0;
  // The address list gained `url` (from the download page).
  virtual void OnSourceAdded(const std::string& url) = 0;
  // The run downloads from `url` from now on.
  virtual void OnSourceChosen(const std::string& url) = 0;
  // Asks the question of message box `kind` and waits for the answer.
  virtual InstallAnswer Ask(int kind) = 0;
  // The user asked to leave after a failure; the close was reported.
  virtual void OnQuitAsked() = 0;
  // The run handed back: its work is over (later calls only report).
  virtual void OnEnding(InstallEnding ending) = 0;
  // The run's thread is about to end; nothing more comes from it.
  virtual void OnRunEnded() {}
};
