// The requests the downloader sends, read into events: analytics hits
// (a form body), the web-log service's queries and the product-alert
// report. Every field is bounded and must be UTF-8 without control
// characters; anything else is refused whole.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "event.h"

namespace services {

inline constexpr size_t kMaxBodyBytes = 8 * 1024;
inline constexpr size_t kMaxFieldBytes = 256;
inline constexpr size_t kMaxLongFieldBytes = 2048;  // a web-log report's content

using Fields = std::map<std::string, std::string>;

// Splits "a=1&b=2" into decoded fields; empty (and `error` set) when a key
// repeats, a field is too long or not valid text.
std::optional<Fields> ParseForm(const std::string& text, std::string* error, size_t max_value = kMaxFieldBytes);
// Valid UTF-8 without control characters.
bool IsCleanText(const std::string& text);

// An analytics event hit ("v=1&tid=...&t=event&ec=...&ea=..."); the event
// (classified for the funnel) or the reason it was refused.
std::optional<Event> ParseHit(const std::string& body, int64_t now_ms, std::string* error);

// A web-log request (path "/AddUserLog", "/ReportLog", "/QueryUser",
// "/QueryTools", "/QueryDownloader") or the update service's
// "/queryDownloader", from its query fields.
std::optional<Event> ParseServiceRequest(const std::string& path, const Fields& query, int64_t now_ms,
                                         std::string* error);

// The product-alert report body ("pid=...&type=...&exception_code=...").
std::optional<Event> ParseExceptionReport(const std::string& body, int64_t now_ms, std::string* error);

}  // namespace services
