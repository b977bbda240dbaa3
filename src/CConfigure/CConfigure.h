// The product configuration: which product is installed, from where, and
// under which identifiers the installer reports. Filled once at start-up from
// the downloader information (remote) or from the skin's configuration
// layout, then read by the rest of the program through its fields.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CConfigure/layout_labels.h"
#include "telemetry/UserLogReporter.h"

class CConfigure {
 public:
  enum LoadState { kNotLoaded = 1, kLoaded = 2 };
  enum Source { kSourceNothing = 0, kSourceDownloaderInfo = 1, kSourceLayout = 2 };

  // Makes the configuration's own web-log client with `weblog`, which the
  // configuration owns until it is destroyed.
  CConfigure(int32_t downloader_id, int32_t language_id, int32_t site_id,
             WebLogFactory weblog = DefaultWebLogFactory());

  // Back to how the configuration was made: nothing loaded, every field
  // empty or at its default, the identity it was made with, no downloader
  // information. Always 1.
  int Reset();
  // Asks the update service (sites 118, 127 and 133) and otherwise, or
  // when it has no answer, the web-log service for the downloader
  // information text. Leaves the text set, or absent when none could be
  // obtained, and traces the call in "QX_GetDownloaderInfo.log" in the
  // temporary folder. Always 1.
  int GetDownloaderInfo();
  // 1 when the downloader information was parsed and taken, else 0.
  int LoadFromDownloaderInfo();
  // Takes the fields from the labels of the configuration layout, as the
  // main window collected them from its control tree.
  int LoadFromLayout(const LayoutLabels& labels);
  // Writes every field to the diagnostic log.
  int printContent() const;

  int32_t load_state = kNotLoaded;
  int32_t config_source = kSourceNothing;
  int64_t Filesize = 0;
  int32_t Downloader_id;
  int32_t Software_id = 0;
  int32_t Site_id;
  int32_t Language_id;
  int32_t Downloader_type = 3;
  std::string Software_name;
  std::string Software_version;
  std::string Download_url;
  std::string Md5;
  std::string Process_name;
  std::string Install_url;
  std::string Banner_url;
  std::string Licensefile_url;
  std::string Extra_download_url;
  // The non-empty of Download_url and Extra_download_url, in that order.
  std::vector<std::string> download_urls;
  std::string Md5_extra;
  std::string Cnet_download_url;
  // The XML text last returned by the downloader information query.
  std::optional<std::string> downloader_info;

  // The update service's answer is read into this many bytes, terminator
  // included.
  static constexpr size_t kUpdateAnswerCapacity = 4096;

 private:
  struct WebLogDestroyer {
    void (*destroy)(IWebLog*) = nullptr;
    void operator()(IWebLog* client) const {
      if (destroy != nullptr) destroy(client);
    }
  };
  std::unique_ptr<IWebLog, WebLogDestroyer> weblog_;
  // The identity the configuration was made with (Reset restores it).
  int32_t made_downloader_id_;
  int32_t made_site_id_;
  int32_t made_language_id_;
};
