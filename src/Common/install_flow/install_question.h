// The questions an installation run asks whoever watches it, in the run's
// own words: the window shows each as one of its message boxes, the
// unattended mode answers each itself.
#pragma once

enum class InstallQuestion {
  kProductRunning,      // the product runs and must be closed first
  kFolderUnusable,      // the installation folder cannot be used
  kNoSpace,             // the drive has too little free space
  kDownloadFailed,      // the download failed at its address
  kNetworkDown,         // the network went away during the download
  kNetworkTimedOut,     // the download stalled, or a CDN refused it
  kVerificationFailed,  // the package failed its verification
  kInstallerTimedOut,   // the installer did not finish in time
};

// Every question, in the order above.
inline constexpr InstallQuestion kAllInstallQuestions[] = {
    InstallQuestion::kProductRunning,  InstallQuestion::kFolderUnusable,     InstallQuestion::kNoSpace,
    InstallQuestion::kDownloadFailed,  InstallQuestion::kNetworkDown,        InstallQuestion::kNetworkTimedOut,
    InstallQuestion::kVerificationFailed, InstallQuestion::kInstallerTimedOut,
};

// A short name for lines and logs ("product running", ...).
const char* InstallQuestionName(InstallQuestion question);
// What the question means and what would help, in words, for the lines of a
// run without a window.
const char* InstallQuestionReason(InstallQuestion question);

// The user's answer to a question: its Yes or No button, or the question
// closed without either (also when it could not be asked).
enum class InstallAnswer { kYes, kNo, kClosed };
