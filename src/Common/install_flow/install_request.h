// What one installation run is started with: a copy of the product's
// configuration, the folder and language the user chose, and the run's
// flags. Taken once, before the run starts; nothing in it changes while the
// run goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CConfigure/CConfigure.h"
#include "DownLoadImpl/CDownLoadImpl.h"

// The configuration's values that a run reads.
struct ProductFacts {
  bool loaded = false;  // the configuration was settled (CConfigure::kLoaded)
  int32_t config_source = CConfigure::kSourceNothing;
  int32_t downloader_id = 0;
  int32_t software_id = 0;
  int32_t site_id = 0;
  std::string software_name;
  std::string software_version;
  std::string download_url;
  std::string extra_download_url;
  std::string md5;
  std::string md5_extra;
  std::string process_name;
  std::string page_url;  // Cnet_download_url: a page naming one more address
  std::vector<std::string> download_urls;

  static ProductFacts From(const CConfigure* config);
};

// What one installation run asks of the world outside; tests replace pieces
// to run the flow on the headless host.
struct InstallSeams {
  // Opens the product's web page.
  std::function<void(const std::string& url)> open_url;
  // Picks the address from the list (checkRemotePath when empty).
  std::function<std::string(std::vector<std::string> urls)> select_source;
  CDownLoadImpl::Limits download_limits;
  std::function<bool()> network_probe;  // empty: the system's answer
  // The installer wait: a wait of `installer_wait` on the process, then a
  // sleep of `installer_sleep`; timed out once a wait ends unfinished with
  // more than `installer_cycle_limit` cycles behind it.
  int installer_cycle_limit = 240;
  std::chrono::milliseconds installer_wait{1000};
  std::chrono::milliseconds installer_sleep{1000};
  std::chrono::milliseconds verify_step{2000};
  // Called with the package once its download completed, before it is
  // verified (tests change it there).
  std::function<void(const std::string& package)> after_download;
  // Called with the package once its verification passed, before its
  // identity is compared with the file verified (tests change it there).
  std::function<void(const std::string& package)> after_verification;
  // How long StopConflictingService waits for a stopping service in all.
  std::chrono::milliseconds service_stop_limit{30000};
};

struct InstallRequest {
  ProductFacts product;
  // The installation folder as the user gave it (Windows separators allowed;
  // the product's folder name is added when missing).
  std::string install_dir_text;
  // Where a package that is not run is kept, and the product's own folder
  // name (GetPackageLocation).
  std::string package_folder;
  std::string product_folder_name;
  int language_index = 0;
  // A Try again: the reports of the run carry "Retry" instead of "First".
  bool retry = false;
  // The user agreed to the improvement plan (reports leave the machine).
  bool improvement_agreed = false;
  // Whether the finish offers a start button (1) or the shortcut text (0).
  int need_start_flag = 0;
  int downloader_id = 0;
  // The product's web page in the run's language, opened after an
  // installation; empty: none is opened.
  std::string product_url;
  InstallSeams seams;
};
