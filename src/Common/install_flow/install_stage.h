// The stages an installation run goes through and the ways it ends.
#pragma once

// The stages a run goes through, in this order (a run that fails stops at
// the stage it failed in and then reports kFailed).
enum class InstallStage {
  kFolderChecked,  // the installation folder passed its checks (before the run's thread)
  kPreparing,    // download folder and source selection
  kDownloading,
  kVerifying,
  kInstalling,
  kFailed,       // the failure page: the run ended without an installed product
  kFinished,     // the run's work is done (a progress figure only; the ending follows)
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
  kPackageRefused,      // a verified package of a kind the downloader does not install (a system package)
};

const char* InstallStageName(InstallStage stage);
const char* InstallEndingName(InstallEnding ending);
