/*
 * Reads the ids from the skin's labels, settles the product configuration once and gathers what a
 * run needs. The constructor and SetLabel derive their fields through ReadLabels; Settle then ends
 * the query, picks a configuration, locates the package and points the log at its file before the
 * start is logged. A non-null config_ is the settled mark. The package folder and product folder
 * name stay empty until LocatePackage has run, so a request is made after settling.
 */
#include "Common/startup_session/startup_session.h"

#include "CConfigure/display_languages.h"
#include "Common/install_flow/package_location.h"
#include "Common/startup_session/start_reports.h"
#include "logging/log.h"
#include "logging/log_setup.h"
#include "platform/folders.h"
#include "platform/text.h"

namespace {
int LabelNumber(const LayoutLabels& labels, std::string_view name) {
  return static_cast<int>(platform::AtoI(LabelText(labels, name)));
}
}  // namespace

StartupSession::StartupSession(LayoutLabels labels, std::chrono::milliseconds config_time_budget)
    : labels_(std::move(labels)), config_time_budget_(config_time_budget) {
  ReadLabels();
}

StartupSession::~StartupSession() = default;

void StartupSession::ReadLabels() {
  downloader_id_ = LabelNumber(labels_, "Downloader_id");
  site_id_ = LabelNumber(labels_, "Site_id");
  language_id_ = LabelNumber(labels_, "Language_id");
  gif_duration_ = LabelNumber(labels_, "Gif_duration");
  need_start_flag_ = LabelNumber(labels_, "NeedStart_flag");
  admin_flag_ = LabelNumber(labels_, "admin_flag");
  maker_ = ReadMakerIdentity(labels_);
  // Uses the maker_ read on the line above, so it has to follow it.
  install_root_ = platform::JoinPath(platform::ProgramFilesFolder(), maker_.install_folder_name);
}

void StartupSession::SetLabel(const std::string& name, std::string text) {
  labels_[name] = std::move(text);
  ReadLabels();
}

bool StartupSession::LocatePackage() {
  std::string download_url;
  // The address is an output the call asks for and is dropped here; a return of 0 means the
  // location is unknown.
  return GetPackageLocation(Product(), package_folder_, product_folder_name_, download_url) != 0;
}

bool StartupSession::ClaimInstance() {
  if (instance_.Claim(downloader_id_)) return true;
  // Settling also sends the start reports, so a refused copy reports its launch too. In a session
  // already settled this returns at once.
  Settle();
  LOGI << " Already exist instance, id is: " << downloader_id_;
  return false;
}

void StartupSession::BeginSettling(std::function<void()> on_ready) {
  // The `on_ready` of a call turned away here is dropped and is not called.
  if (query_ || settled()) return;
  query_ = std::make_unique<ConfigurationQuery>(downloader_id_, language_id_, site_id_, config_time_budget_,
                                                std::move(on_ready));
}

void StartupSession::Settle() {
  if (settled()) return;
  // Does nothing when a front end has already begun the query, whose own callback then stays in
  // place.
  BeginSettling();
  query_->Finish();
  auto config = std::make_unique<CConfigure>(downloader_id_, language_id_, site_id_);
  if (std::optional<std::string> info = query_->info()) {
    config->downloader_info = std::move(info);
    config->LoadFromDownloaderInfo();
  }
  // The labels step in both when no remote text arrived and when the text did not load.
  if (config->load_state != CConfigure::kLoaded) config->LoadFromLayout(labels_);
  // Has to come before LocatePackage and Product() below, which read config_; from here on
  // settled() is true.
  config_ = std::move(config);

  if (LocatePackage()) {
    const std::string file_name = GetPackageFileName(Product());
    // Without a package location or file name the log path stays empty and logging is not
    // reconfigured, but the start is still logged and reported. A file name "Setup" gives
    // "Setup.log" in the package folder.
    if (!file_name.empty()) {
      log_file_path_ = platform::JoinPath(package_folder_, file_name + ".log");
      logging::ConfigureLogging(log_file_path_);
    }
  }
  // Written once the log has its file (the query ends before it is known).
  LogAndReportStart(*config_, maker_,
                    StartFacts{downloader_id_, site_id_, language_id_, query_->ended_in_time(), config_time_budget_});
}

InstallRequest StartupSession::MakeInstallRequest(const RunChoices& choices, const InstallSeams& seams) const {
  InstallRequest request;
  request.product = Product();
  request.install_dir_text = choices.install_dir_text;
  request.package_folder = package_folder_;
  request.product_folder_name = product_folder_name_;
  request.language_index = choices.language_index;
  request.retry = choices.retry;
  request.improvement_agreed = choices.improvement_agreed;
  request.need_start_flag = need_start_flag_;
  request.downloader_id = downloader_id_;
  // An empty label name means the language has no product page, and product_url keeps its default.
  if (const char* label = DisplayLanguageAt(choices.language_index).product_url_label; *label) {
    request.product_url = Label(label);
  }
  request.seams = seams;
  return request;
}
