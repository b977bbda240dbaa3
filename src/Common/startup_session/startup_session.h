// The downloader's start-up, shared by its two front ends (the window and
// the unattended mode): the skin's configuration labels, the single-instance
// guard, the configuration's settling (the remote attempts within one time
// budget, the labels as fall-back), the maker's identity, the package
// location, the log, the start's log lines and reports, and the request a
// run starts from. It owns each of these; the front ends read them.
//
// The window begins the settling and shows itself at once, then settles on
// its UI thread when the query is ready; the unattended mode settles at once
// (waiting for the query). Settling happens once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "CConfigure/CConfigure.h"
#include "CConfigure/layout_labels.h"
#include "CConfigure/maker_identity.h"
#include "Common/install_flow/install_request.h"
#include "Common/startup_session/configuration_query.h"
#include "Common/startup_session/instance_guard.h"

class StartupSession {
 public:
  static constexpr std::chrono::milliseconds kDefaultConfigTimeBudget{10000};

  // `labels`: the skin's configuration layout (see configuration_labels.h).
  explicit StartupSession(LayoutLabels labels = {},
                          std::chrono::milliseconds config_time_budget = kDefaultConfigTimeBudget);
  ~StartupSession();
  StartupSession(const StartupSession&) = delete;
  StartupSession& operator=(const StartupSession&) = delete;

  // --- From the labels, known at once ---
  const LayoutLabels& labels() const { return labels_; }
  int downloader_id() const { return downloader_id_; }
  int site_id() const { return site_id_; }
  int language_id() const { return language_id_; }
  // Seconds the waiting window shows before the product starts (0: none).
  int gif_duration() const { return gif_duration_; }
  // 1: the finish offers a start button; 0: the shortcut text.
  int need_start_flag() const { return need_start_flag_; }
  int admin_flag() const { return admin_flag_; }
  const MakerIdentity& maker() const { return maker_; }
  // The default installation folder: the maker's folder under Program Files.
  const std::string& install_root() const { return install_root_; }
  // The text of a label of the configuration layout; empty when none.
  std::string Label(std::string_view name) const { return LabelText(labels_, name); }
  // Changes a label as a branded skin would have it, and what is read from
  // it (tests).
  void SetLabel(const std::string& name, std::string text);

  // --- One copy per product ---
  // Takes the product's single-instance guard. When another copy holds it:
  // settles (the refusal belongs in the package's log, after the start's
  // own lines), logs the refusal and returns false.
  bool ClaimInstance();
  InstanceGuard& instance() { return instance_; }

  // --- The configuration's settling ---
  std::chrono::milliseconds config_time_budget() const { return config_time_budget_; }
  // Starts the remote attempts (once; later calls do nothing). `on_ready`
  // is called once, on another thread, when Settle will no longer wait.
  void BeginSettling(std::function<void()> on_ready = {});
  // Waits for the remote attempts (at most the budget; begins them when
  // not begun), takes the configuration (the labels' when none loaded in
  // time), the package location, sets the log up and writes the start's log
  // lines and reports. Once; later calls return at once. The session's
  // owning thread.
  void Settle();
  bool settled() const { return config_ != nullptr; }

  // --- After settling ---
  // The product configuration (null before settling). Tests adjust it.
  const CConfigure* config() const { return config_.get(); }
  CConfigure* config() { return config_.get(); }
  // The configuration's values a run reads (nothing loaded before settling).
  ProductFacts Product() const { return ProductFacts::From(config_.get()); }
  const std::string& package_folder() const { return package_folder_; }
  const std::string& product_folder_name() const { return product_folder_name_; }
  const std::string& log_file_path() const { return log_file_path_; }
  // Takes `config` as the settled configuration without any query, log or
  // report (tests); null: nothing settled.
  void SetConfig(std::unique_ptr<CConfigure> config) { config_ = std::move(config); }
  // Finds the package folder and the product's folder name anew from the
  // configuration as it is now; false when they are unknown.
  bool LocatePackage();

  // --- A run's request ---
  // What the front end's user chose for a run.
  struct RunChoices {
    std::string install_dir_text;  // as typed (Windows separators allowed)
    int language_index = 0;
    bool retry = false;
    bool improvement_agreed = false;
  };
  // The request of a run as things are now: the settled configuration, the
  // package location, the choices and the product page of the language.
  InstallRequest MakeInstallRequest(const RunChoices& choices, const InstallSeams& seams) const;

 private:
  void ReadLabels();

  LayoutLabels labels_;
  std::chrono::milliseconds config_time_budget_;
  int downloader_id_ = 0;
  int site_id_ = 0;
  int language_id_ = 0;
  int gif_duration_ = 0;
  int need_start_flag_ = 0;
  int admin_flag_ = 0;
  MakerIdentity maker_;
  std::string install_root_;
  InstanceGuard instance_;
  std::unique_ptr<ConfigurationQuery> query_;
  std::unique_ptr<CConfigure> config_;
  std::string package_folder_;
  std::string product_folder_name_;
  std::string log_file_path_;
};
