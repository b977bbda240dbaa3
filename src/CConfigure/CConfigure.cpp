/*
 * Fills one product configuration either from an XML text or from the labels of a layout. For the
 * XML route GetDownloaderInfo must run first: it leaves the text in downloader_info, which
 * LoadFromDownloaderInfo then parses. LoadFromLayout needs no earlier call. Both loaders go
 * through Reset before they set fields, so values of two sources never mix, and both build
 * download_urls last from the finished address fields. config_source records which loader
 * succeeded, and printContent words its log by it.
 */
#include "CConfigure/CConfigure.h"

#include <tinyxml2.h>

#include <string_view>

#include "CConfigure/downloader_info_log.h"
#include "CLibcurlTool/CLibcurlTool.h"
#include "logging/log.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "telemetry/IWebLog.h"

namespace {

// Puts the main address before the extra one and skips empty ones, so the list grows by zero to
// two entries. It does not clear the list: the loaders rely on Reset for that, or addresses would
// be listed twice.
void AppendDownloadUrls(CConfigure& c) {
  if (!c.Download_url.empty()) c.download_urls.push_back(c.Download_url);
  if (!c.Extra_download_url.empty()) c.download_urls.push_back(c.Extra_download_url);
}

}  // namespace

// The three ids are stored twice: a load may overwrite the public fields, and Reset restores them
// from the made_ copies. With a null create function weblog_ stays null, and GetDownloaderInfo
// then has no second source to ask.
CConfigure::CConfigure(int32_t downloader_id, int32_t language_id, int32_t site_id,
                       WebLogFactory weblog)
    : Downloader_id(downloader_id),
      Site_id(site_id),
      Language_id(language_id),
      weblog_(weblog.create != nullptr ? weblog.create() : nullptr,
              WebLogDestroyer{weblog.destroy}),
      made_downloader_id_(downloader_id),
      made_site_id_(site_id),
      made_language_id_(language_id) {}

// Returns the fields to their state before a load but keeps weblog_. It drops downloader_info too,
// so a caller that still needs the text must move it out first.
int CConfigure::Reset() {
  load_state = kNotLoaded;
  config_source = kSourceNothing;
  Filesize = 0;
  Downloader_id = made_downloader_id_;
  Software_id = 0;
  Site_id = made_site_id_;
  Language_id = made_language_id_;
  Downloader_type = 3;
  Software_name.clear();
  Software_version.clear();
  Download_url.clear();
  Md5.clear();
  Process_name.clear();
  Install_url.clear();
  Banner_url.clear();
  Licensefile_url.clear();
  Extra_download_url.clear();
  download_urls.clear();
  Md5_extra.clear();
  Cnet_download_url.clear();
  downloader_info.reset();
  return 1;
}

// Returns 1 whether or not a text was obtained; callers learn the outcome from downloader_info,
// which stays unset on failure.
int CConfigure::GetDownloaderInfo() {
  downloader_info.reset();
  DownloaderInfoLog trace;
  trace.Write(" GetDownloaderInfo...");

  // These three sites ask the update service over HTTP first. Without a complete Downloader
  // element in the answer, control falls through to the web-log query below.
  if (Site_id == 118 || Site_id == 127 || Site_id == 133) {
    const std::string url = platform::GetSettings().update_service +
                            "/queryDownloader?LanguageId=" + std::to_string(Language_id) +
                            "&SoftWareID=" + std::to_string(Downloader_id) +
                            "&SiteID=" + std::to_string(Site_id);
    std::string answer(kUpdateAnswerCapacity, '\0');
    const CURLcode code = CLibcurlTool().getContent(url, answer.data(), answer.size());
    // The answer is a C text: whatever follows a zero byte is not part of it.
    answer.resize(answer.find('\0'));
    const size_t open = answer.find("<Downloader>");
    const size_t close =
        open == std::string::npos ? std::string::npos : answer.find("</Downloader>", open + 12);
    if (close != std::string::npos) {
      // 12 and 13 are the lengths of the opening and closing tags, so the cut includes both. With
      // open at 5 and close at 40 it takes 48 characters, positions 5 to 52. The curl code is only
      // logged; finding both tags decides.
      downloader_info = answer.substr(open, close - open + 13);
      trace.Write(" GetDownloaderInfo(cn) return " + std::to_string(static_cast<int>(code)));
      return 1;
    }
  }

  const char* text = nullptr;
  const int result = weblog_ ? weblog_->QueryDownloader(&text, Downloader_id, Language_id, Site_id)
                             : -1;
  if (result == 0 && text != nullptr) downloader_info = std::string(text);
  trace.Write(" GetDownloaderInfo return " + std::to_string(result));
  return 1;
}

// Returns 0 when there is no text or it does not parse. Only load_state changes then; the other
// fields keep the values of an earlier load.
int CConfigure::LoadFromDownloaderInfo() {
  if (!downloader_info) {
    load_state = kNotLoaded;
    return 0;
  }
  tinyxml2::XMLDocument doc;
  doc.Parse(downloader_info->data(), downloader_info->size());
  const tinyxml2::XMLElement* root = doc.Error() ? nullptr : doc.RootElement();
  if (!root) {
    load_state = kNotLoaded;
    return 0;
  }
  // A load starts from nothing: what the answer leaves out is not kept
  // from an earlier load, and its addresses are listed once.
  std::optional<std::string> info = std::move(downloader_info);
  // Reset would erase the text, so it is moved out and put back afterwards. The root element stays
  // valid meanwhile because tinyxml2 parses its own copy.
  Reset();
  downloader_info = std::move(info);
  struct IntKey {
    const char* key;
    int32_t CConfigure::*field;
  };
  // Language_id has no row here, so after this load it is the constructor's value, whatever the
  // XML says. A new integer key needs only a row, provided its field is 32 bits wide.
  static const IntKey kIntKeys[] = {
      {"Downloader_id", &CConfigure::Downloader_id},
      {"Software_id", &CConfigure::Software_id},
      {"Site_id", &CConfigure::Site_id},
      {"Downloader_type", &CConfigure::Downloader_type},
  };
  struct TextKey {
    const char* key;
    std::string CConfigure::*field;
  };
  static const TextKey kTextKeys[] = {
      {"Software_name", &CConfigure::Software_name},
      {"Software_version", &CConfigure::Software_version},
      {"Process_name", &CConfigure::Process_name},
      {"Install_url", &CConfigure::Install_url},
      {"Download_url", &CConfigure::Download_url},
      {"Banner_url", &CConfigure::Banner_url},
      {"Licensefile_url", &CConfigure::Licensefile_url},
      {"Md5", &CConfigure::Md5},
      {"Extra_download_url", &CConfigure::Extra_download_url},
      {"Cnet_download_url", &CConfigure::Cnet_download_url},
      {"Md5_extra", &CConfigure::Md5_extra},
  };
  for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const std::string_view name = e->Name();
    bool known = false;
    for (const IntKey& k : kIntKeys) {
      if (name == k.key) {
        // Text that is not an integer leaves the field as it was.
        e->QueryIntText(&(this->*k.field));
        known = true;
      }
    }
    // Handled apart from the table because the field is 64 bits wide and the table's member
    // pointers are to int32_t.
    if (name == "Filesize") {
      e->QueryInt64Text(&Filesize);
      known = true;
    }
    for (const TextKey& k : kTextKeys) {
      if (!known && name == k.key) {
        const char* text = e->GetText();
        // GetText gives null for an element without text, such as an empty Md5, and a std::string
        // cannot be assigned from null. When an element is repeated, the last one wins.
        this->*k.field = text ? text : "";
        known = true;
      }
    }
  }
  load_state = kLoaded;
  config_source = kSourceDownloaderInfo;
  // Must follow the loop, since the address elements may come in any order.
  AppendDownloadUrls(*this);
  return 1;
}

// Returns 1 whatever the labels hold. Unlike the XML route, it also takes Language_id from its
// source.
int CConfigure::LoadFromLayout(const LayoutLabels& labels) {
  // The labels replace everything, the downloader information too.
  Reset();
  Downloader_id = platform::AtoI(LabelText(labels, "Downloader_id"));
  Software_id = platform::AtoI(LabelText(labels, "Software_id"));
  Site_id = platform::AtoI(LabelText(labels, "Site_id"));
  Language_id = platform::AtoI(LabelText(labels, "Language_id"));
  Software_name = LabelText(labels, "Software_name");
  Software_version = LabelText(labels, "Software_version");
  Process_name = LabelText(labels, "Process_name");
  Install_url = LabelText(labels, "Install_url");
  Download_url = LabelText(labels, "Download_url");
  Extra_download_url = LabelText(labels, "Extra_download_url");
  Banner_url = LabelText(labels, "Banner_url");
  Licensefile_url = LabelText(labels, "Licensefile_url");
  Md5 = LabelText(labels, "Md5");
  Filesize = platform::AtoI64(LabelText(labels, "Filesize"));
  Md5_extra = LabelText(labels, "Md5_extra");
  Cnet_download_url = LabelText(labels, "Cnet_download_url");
  load_state = kLoaded;
  config_source = kSourceLayout;
  // Replaces the 3 that Reset put there; the labels are not asked for a type.
  Downloader_type = 1;
  AppendDownloadUrls(*this);
  return 1;
}

// The wording follows config_source, not load_state, so after a failed parse it still names the
// source of the last successful load.
int CConfigure::printContent() const {
  // The first line keeps its historic wording (log readers look for it);
  // the second says the same in plain words.
  if (config_source == kSourceLayout) {
    LOGI << " Configure Load From File! ";
    LOGI << " The product configuration in use: the skin's own (configure/configure.xml), the configuration"
            " service gave none";
  } else if (config_source == kSourceDownloaderInfo) {
    LOGI << " Configure Load From XML! ";
    LOGI << " The product configuration in use: the configuration service's answer";
  } else {
    LOGI << " Configure Load From Nothing! ";
    LOGI << " The product configuration in use: none, neither the service nor the skin gave one";
  }
  LOGI << " Deployment settings from: " << platform::SettingsSourcesInUse();
  LOGI << " [File ContentLength]: " << Filesize;
  LOGI << " [Downloader Id]: " << Downloader_id;
  LOGI << " [SoftWare Id]: " << Software_id;
  LOGI << " [Site Id]: " << Site_id;
  LOGI << " [Language Id]: " << Language_id;
  LOGI << " [Software Name]: " << Software_name;
  LOGI << " [Software Version]: " << Software_version;
  LOGI << " [Remote Path]: " << Download_url;
  LOGI << " [MD5 String]: " << Md5;
  LOGI << " [Process Name]: " << Process_name;
  LOGI << " [Install Url]: " << Install_url;
  LOGI << " [Banner Url]: " << Banner_url;
  LOGI << " [Licensefile Url]: " << Licensefile_url;
  LOGI << " [Extra Download Url]: " << Extra_download_url;
  LOGI << " [Cnet Download Url]: " << Cnet_download_url;
  LOGI << " [MD5 Extra String]: " << Md5_extra;
  return 1;
}
