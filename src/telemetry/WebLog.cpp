/*
 * Talks to the web-log service with GET requests and to the analytics service with POST requests.
 * GetUserId comes first: it finds the service address, then confirms the stored identity or makes
 * a new one, and the logging calls put that identity and the geolocation into their addresses. GET
 * requests go through Fetch, which gives each the same time-outs and the cancel flag that poster_
 * also watches. Answers handed out as pointers live in members, so they last until the member
 * changes.
 */
#include "telemetry/WebLog.h"

#include <cstdio>
#include <optional>
#include <random>

#include "platform/registry.h"
#include "platform/text.h"
#include "telemetry/client_id.h"

namespace telemetry {

// Pads with zeros to at least eight characters, the sign included: 10201 becomes "00010201" and -1
// becomes "-0000001". The longest int takes 11 characters, so the buffer is large enough.
std::string EightDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08d", value);
  return text;
}

// Form encoding: letters, digits and - _ . ~ stay, a space becomes "+", and other bytes become "%"
// with two hex digits. "a b/c" gives "a+b%2Fc", and a UTF-8 letter gives one such group for each
// of its bytes.
std::string EncodeReportContent(const std::string& content) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(content.size() * 3);
  // The bytes are read as unsigned, since a negative char would give an index outside kHex.
  for (unsigned char c : content) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string NewGuidText() {
  std::random_device device;
  unsigned char b[16];
  for (int i = 0; i < 16; i += 4) {
    const uint32_t r = device();
    // Each 32-bit draw fills four bytes, the lowest first, so four draws make the 16 bytes.
    for (int k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(r >> (8 * k));
  }
  // The upper half of byte 6 becomes 4 and its lower half stays random: 0xAB turns into 0x4B. In
  // byte 8 only the top two bits are fixed, so 0xFF turns into 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 1
  const uint32_t data1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  const unsigned data2 = unsigned(b[4]) << 8 | b[5];
  const unsigned data3 = unsigned(b[6]) << 8 | b[7];
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(data1), data2, data3, b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return text;
}

// Splits at each comma and keeps empty fields, so positions hold: "a,b,c,d,e,f,g" gives location
// "b", city "f" and address "g". An answer without a comma leaves all three empty, and one with
// fewer than six fields leaves the city empty.
GeoFields ParseGeolocationAnswer(const std::string& answer) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t comma = answer.find(',', start);
    fields.push_back(answer.substr(start, comma == std::string::npos ? std::string::npos
                                                                      : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  GeoFields geo;
  if (fields.size() > 1) {
    geo.location = fields[1];
    geo.address = fields.back();
  }
  if (fields.size() > 5) geo.city = fields[5];
  return geo;
}

}  // namespace telemetry

namespace {

std::string Text(const char* text) { return text ? text : ""; }

HttpPoster::Options PosterOptions(const WebLog::Options& options,
                                  const platform::Settings& settings,
                                  const std::atomic<bool>* cancel) {
  HttpPoster::Options poster;
  poster.connect_timeout_ms = options.post_connect_timeout_ms;
  poster.total_timeout_ms = options.post_total_timeout_ms;
  poster.ca_bundle = settings.ca_bundle;
  poster.cookie_file = options.cookie_file;
  poster.error_file = options.error_file;
  poster.cancel = cancel;
  return poster;
}

}  // namespace

WebLog::WebLog() : WebLog(Options{}) {}

// Members are initialised in the order the class declares them. created_ has to come before
// options_, whose initialiser moves the parameter away, and poster_ after options_ and settings_,
// which it reads.
WebLog::WebLog(Options options)
    : created_(options.now()),
      options_(std::move(options)),
      settings_(platform::GetSettings()),
      poster_(PosterOptions(options_, settings_, &cancelled_)) {
  service_address_ = settings_.weblog_service;
}

WebLog::~WebLog() = default;

int WebLog::Fetch(const std::string& url, std::string& out) {
  telemetry::GetOptions get;
  get.connect_timeout_ms = options_.get_connect_timeout_ms;
  get.receive_timeout_ms = options_.get_receive_timeout_ms;
  get.total_timeout_ms = options_.get_total_timeout_ms;
  get.ca_bundle = settings_.ca_bundle;
  get.cancel = &cancelled_;
  return telemetry::HttpGetAppend(url, out, get);
}

// Up to three tries follow each other without a pause. Nothing here clears the text, so callers
// hand in an empty string.
int WebLog::FetchWithRetries(const std::string& url, std::string& out) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (Fetch(url, out) == 0) return 0;
  }
  return -1;
}

void WebLog::ResolveServiceAddress() {
  std::string body;
  // After a failed fetch the address used so far stays; a text without "http" puts the configured
  // one back.
  if (FetchWithRetries(settings_.weblog_address_file, body) != 0) return;
  // The file's text names the origin; its line end is not part of it.
  service_address_ = body.find("http") != std::string::npos ? std::string(platform::TrimEnd(body))
                                                            : settings_.weblog_service;
}

// Returns 0 when the service answered with a user id, -1 when the identity has to be registered,
// and -2 when the service could not be asked. On -2 the identity members keep their earlier
// values.
int WebLog::CheckIdentity() {
  std::optional<std::string> stored_guid;
  std::optional<std::string> stored_user;
  if (auto key = platform::RegistryKey::Open(platform::RegistryHive::LocalMachine, kIdentityKey)) {
    stored_guid = key->ReadString("guid");
    stored_user = key->ReadString("user_id");
    // An empty value counts as missing, so a half-written identity is registered again.
    if (stored_guid && stored_guid->empty()) stored_guid.reset();
    if (stored_user && stored_user->empty()) stored_user.reset();
  }
  if (!stored_guid || !stored_user) {
    // A stored guid survives a missing user id, so GetUserId registers the machine under the same
    // guid.
    identity_guid_ = stored_guid.value_or("");
    user_id_.clear();
    return -1;
  }
  std::string answer;
  if (FetchWithRetries(service_address_ + "/QueryUser?guid=" + *stored_guid, answer) != 0) {
    return -2;
  }
  identity_guid_ = *stored_guid;
  if (!answer.empty()) {
    user_id_ = answer;
    return 0;
  }
  user_id_ = *stored_user;
  return -1;
}

int WebLog::GetUserId(const char** identity_guid, const char** user_id) {
  ResolveServiceAddress();
  // Only -1 leads to a new registration. An unreachable service gives -2, so an outage does not
  // overwrite the stored identity.
  if (CheckIdentity() == -1) {
    if (identity_guid_.empty()) identity_guid_ = telemetry::NewGuidText();
    user_id_ = kNewUserId;
    GeolocateIfNeeded();
    // When the key cannot be created, the identity still serves this client from memory, but it is
    // not stored for a later one.
    if (auto key =
            platform::RegistryKey::Create(platform::RegistryHive::LocalMachine, kIdentityKey)) {
      key->WriteString("guid", identity_guid_);
      key->WriteString("user_id", user_id_);
    }
  }
  // Three failed identity checks before any identity was known leave none.
  if (identity_guid_.empty()) return -1;
  if (identity_guid) *identity_guid = identity_guid_.c_str();
  if (user_id) *user_id = user_id_.c_str();
  return 0;
}

int WebLog::Geolocate() {
  const std::string url = settings_.geolocation_service + "/csv";
  std::string answer;
  // Only a non-empty answer without "success" is asked for again, up to five requests in all; an
  // empty one ends the search at once. The text decides, so the result of Fetch is not looked at.
  for (int attempt = 0; attempt < 5; ++attempt) {
    answer.clear();
    Fetch(url, answer);
    if (answer.empty()) return -1;
    if (answer.find("success") != std::string::npos) {
      telemetry::GeoFields geo = telemetry::ParseGeolocationAnswer(answer);
      location_ = std::move(geo.location);
      city_ = std::move(geo.city);
      outside_address_ = std::move(geo.address);
      return 0;
    }
  }
  return -1;
}

void WebLog::GeolocateIfNeeded() {
  // Once address and location are known, no further request is made; after a failure the next
  // caller tries again.
  if (outside_address_.empty() || location_.empty()) Geolocate();
}

int WebLog::AddUserLog(int operation_id, int result, const char* result_data, int software_id,
                       int language_id, int site_id, const char* current_version,
                       const char* email, int activity_id, int version_id) {
  // Operation 10202 takes the whole seconds since the client was made, even when the call is
  // refused below. The value stays for later logs: 90 seconds give "UseTime=90" from then on,
  // while before that the field is empty. A clock set back counts as 0.
  if (operation_id == 10202) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(options_.now() - created_).count();
    use_time_ = static_cast<uint32_t>(elapsed < 0 ? 0 : elapsed);
  }
  // Without a successful GetUserId there is no guid, and the log is refused before any request.
  if (operation_id == 0 || software_id == 0 || identity_guid_.empty()) return -1;
  software_id_text_ = telemetry::EightDigits(software_id);
  GeolocateIfNeeded();
  const std::string use_time = use_time_ == 0 ? std::string() : std::to_string(use_time_);
  using telemetry::EightDigits;
  const std::string url = service_address_ + "/AddUserLog?USER_ID=" + user_id_ +
                          "&OP_ID=" + EightDigits(operation_id) +
                          "&SoftWareID=" + software_id_text_ + "&RegEmail=" + Text(email) +
                          "&UseTime=" + use_time + "&Location=" + location_ + "&City=" + city_ +
                          "&OutIP=" + outside_address_ + "&LanguageId=" + EightDigits(language_id) +
                          "&Result=" + EightDigits(result) + "&ResultData=" + Text(result_data) +
                          "&SiteID=" + EightDigits(site_id) + "&CurVersion=" +
                          Text(current_version) + "&ActivityID=" + EightDigits(activity_id) +
                          "&VersionID=" + EightDigits(version_id);
  std::string answer;
  if (Fetch(url, answer) != 0 || answer.empty()) return -1;
  return 0;
}

int WebLog::ReportLog(int software_id, const char* email, const char* content,
                      const char* upload_id) {
  // Unlike AddUserLog, this does not ask for an identity, so USER_ID can be empty. A null content
  // is refused, but an empty text is sent.
  if (software_id == 0 || content == nullptr) return -1;
  software_id_text_ = telemetry::EightDigits(software_id);
  GeolocateIfNeeded();
  const std::string url = service_address_ + "/ReportLog?USER_ID=" + user_id_ +
                          "&SoftWareID=" + software_id_text_ + "&Email=" + Text(email) +
                          "&OutIP=" + outside_address_ +
                          "&Content=" + telemetry::EncodeReportContent(content) +
                          "&UploadID=" + Text(upload_id);
  std::string answer;
  if (Fetch(url, answer) != 0 || answer.empty()) return -1;
  return 0;
}

int WebLog::QueryTools(const char** answer, int software_id, int language_id) {
  // Cleared before the checks, so even a refused call ends the life of the text handed out
  // earlier. On failure the caller's pointer is left as it was.
  tools_answer_.clear();
  if (software_id == 0 || language_id == 0) return -1;
  software_id_text_ = telemetry::EightDigits(software_id);
  const std::string url = service_address_ + "/QueryTools?LanguageId=" +
                          telemetry::EightDigits(language_id) + "&SoftWareID=" + software_id_text_;
  // An empty answer counts as success here, whereas the two logging calls treat it as failure.
  if (FetchWithRetries(url, tools_answer_) != 0) return -1;
  if (answer) *answer = tools_answer_.c_str();
  return 0;
}

int WebLog::QueryDownloader(const char** answer, int software_id, int language_id, int site_id) {
  // This answer has a member of its own, so a tools query does not disturb it.
  downloader_answer_.clear();
  if (software_id == 0 || language_id == 0 || site_id == 0) return -1;
  software_id_text_ = telemetry::EightDigits(software_id);
  const std::string url = service_address_ + "/QueryDownloader?LanguageId=" +
                          telemetry::EightDigits(language_id) + "&SoftWareID=" +
                          software_id_text_ + "&SiteID=" + telemetry::EightDigits(site_id);
  if (FetchWithRetries(url, downloader_answer_) != 0) return -1;
  if (answer) *answer = downloader_answer_.c_str();
  return 0;
}

int WebLog::PostAnalyticsEvent(const char* property_id, const char* application_name,
                               const char* application_version, const char* category,
                               const char* action, const char* label,
                               const char* custom_dimensions) {
  // The label is left out of this list because it may be null or empty; "&el=" then stands without
  // a value.
  for (const char* required :
       {property_id, application_name, application_version, category, action, custom_dimensions}) {
    if (required == nullptr || *required == '\0') return -2;
  }
  const std::string body = std::string("v=1&tid=") + property_id +
                           "&cid=" + telemetry::AnalyticsClientId() + "&t=event&ec=" + category +
                           "&ea=" + action + "&el=" + Text(label) + "&an=" + application_name +
                           "&av=" + application_version + custom_dimensions;
  if (!poster_.Post(settings_.analytics_endpoint + "/collect", body)) return -1;
  if (poster_.status() != 200 || poster_.answer().empty()) return -1;
  // A GIF image starts with the letters "GIF". An answer shorter than three bytes compares as
  // different and gives -3.
  return poster_.answer().compare(0, 3, "GIF") == 0 ? 0 : -3;
}
