/*
 * Turns raw form bodies and decoded query fields into Event records, or refuses them with a reason
 * in *error. Bodies go through ParseForm, which splits, decodes and checks each field before a
 * parser reads any of them; ParseServiceRequest gets its fields already split and applies its own
 * limits. Each parser then stamps an event with its source and time and copies its fields in.
 * There is no shared state, and error must point to a string, as it is written without a null
 * check.
 */
#include "request_parsing.h"

#include <charconv>

#include "funnel_steps.h"

namespace services {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding, "+" as a space; false on a broken escape.
bool Decode(const std::string& in, std::string& out) {
  // On failure the output may hold the part decoded so far, so callers must drop it.
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: in "%4" index 2 is already past the end. "%41" gives
      // 4 * 16 + 1 = 65, the letter A.
      if (i + 2 >= in.size()) return false;
      const int hi = HexValue(in[i + 1]);
      const int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

std::optional<int64_t> Integer(const std::string& text) {
  // Eighteen characters always fit in int64_t, so overflow cannot occur; a minus sign counts
  // towards the limit.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An absent field and an empty one look the same to the caller.
std::string Get(const Fields& fields, const char* key) {
  const auto found = fields.find(key);
  return found == fields.end() ? std::string() : found->second;
}

Event Stamped(const char* source, int64_t now_ms) {
  Event e;
  e.source = source;
  e.at_ms = now_ms;
  e.day = DayOf(now_ms);
  return e;
}

}  // namespace

// Walks the text one code point at a time: the lead byte sets how many continuation bytes follow
// and supplies the top bits.
bool IsCleanText(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) return false;
      ++i;
      continue;
    }
    size_t n = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // i + n is the index of the sequence's last byte, so a sequence cut off by the end of the text
    // is refused before it is read.
    if (i + n >= text.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      // For example, C0 AF decodes to 0x2F, which fits in one byte, so the two-byte form is
      // refused.
      return false;
    }
    i += n + 1;
  }
  return true;
}

std::optional<Fields> ParseForm(const std::string& text, std::string* error, size_t max_value) {
  Fields fields;
  size_t start = 0;
  // The bound includes text.size() so that empty text and a trailing "&" give an empty last pair,
  // which ends the loop. Empty pairs between separators are skipped.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) {
      if (end == text.size()) break;
      continue;
    }
    const size_t eq = pair.find('=');
    std::string key, value;
    // Decoding comes after splitting, so an encoded "%26" or "%3D" stays data instead of acting as
    // a separator. Only the first "=" splits: "a=b=c" gives the value "b=c", and a pair without
    // one gives an empty value.
    if (!Decode(pair.substr(0, eq), key) ||
        !Decode(eq == std::string::npos ? std::string() : pair.substr(eq + 1), value)) {
      *error = "broken percent escape";
      return std::nullopt;
    }
    if (key.empty() || key.size() > 32) {
      *error = "bad field name";
      return std::nullopt;
    }
    // The limit applies to decoded bytes, not to the longer escaped form.
    if (value.size() > max_value) {
      *error = "field too long: " + key;
      return std::nullopt;
    }
    if (!IsCleanText(key) || !IsCleanText(value)) {
      *error = "not valid text: " + key;
      return std::nullopt;
    }
    if (!fields.emplace(key, value).second) {
      *error = "repeated field: " + key;
      return std::nullopt;
    }
    // Checked after insertion, so 64 fields pass and the 65th is refused.
    if (fields.size() > 64) {
      *error = "too many fields";
      return std::nullopt;
    }
    if (end == text.size()) break;
  }
  return fields;
}

std::optional<Event> ParseHit(const std::string& body, int64_t now_ms, std::string* error) {
  if (body.size() > kMaxBodyBytes) {
    *error = "body too large";
    return std::nullopt;
  }
  const std::optional<Fields> fields = ParseForm(body, error);
  if (!fields) return std::nullopt;
  if (Get(*fields, "v") != "1") {
    *error = "protocol version is not 1";
    return std::nullopt;
  }
  if (Get(*fields, "t") != "event") {
    *error = "hit type is not event";
    return std::nullopt;
  }
  for (const char* required : {"tid", "cid", "ec", "ea"}) {
    if (Get(*fields, required).empty()) {
      *error = std::string("missing field: ") + required;
      return std::nullopt;
    }
  }
  Event e = Stamped("collect", now_ms);
  e.client_id = Get(*fields, "cid");
  e.category = Get(*fields, "ec");
  e.action = Get(*fields, "ea");
  e.label = Get(*fields, "el");
  e.version = Get(*fields, "av");
  // The event value is optional, but text that is present and not a number refuses the whole hit.
  if (const std::string ev = Get(*fields, "ev"); !ev.empty()) {
    const auto value = Integer(ev);
    if (!value) {
      *error = "event value is not an integer";
      return std::nullopt;
    }
    e.value = *value;
  }
  // Fields cd1 to cd7 land in cd[0] to cd[6], so cd[3] below is the field sent as "cd4".
  for (int i = 0; i < 7; ++i) e.cd[i] = Get(*fields, ("cd" + std::to_string(i + 1)).c_str());
  e.product = e.cd[3];
  e.site = e.cd[2];
  // Called last, when the fields copied from the hit are all in place.
  ClassifyReport(e);
  return e;
}

std::optional<Event> ParseServiceRequest(const std::string& path, const Fields& query, int64_t now_ms,
                                         std::string* error) {
  // The fields did not pass through ParseForm here, so size and text are checked again, with a
  // larger limit for "Content" alone.
  for (const auto& [key, value] : query) {
    const size_t limit = key == "Content" ? kMaxLongFieldBytes : kMaxFieldBytes;
    if (key.size() > 32 || value.size() > limit || !IsCleanText(key) || !IsCleanText(value)) {
      *error = "bad field: " + key.substr(0, 32);
      return std::nullopt;
    }
  }
  // The comparison is case-sensitive: "/QueryDownloader" with a capital Q is a "weblog" event.
  Event e = Stamped(path == "/queryDownloader" ? "config" : "weblog", now_ms);
  // Drops the leading slash. The path must not be empty, or substr throws.
  e.category = path.substr(1);
  // An absent or empty id counts as 0; nullopt is kept for text that is not a number.
  const auto number = [&](const char* key) -> std::optional<int64_t> {
    const std::string text = Get(query, key);
    if (text.empty()) return 0;
    return Integer(text);
  };
  const auto software = number("SoftWareID");
  const auto site = number("SiteID");
  const auto language = number("LanguageId");
  if (!software || !site || !language) {
    *error = "an id is not a number";
    return std::nullopt;
  }
  e.downloader_id = *software;
  // Zero is stored as empty text, so a site sent as 0 and one not sent give the same event.
  e.site = *site ? std::to_string(*site) : std::string();
  e.client_id = Get(query, "USER_ID");
  // "guid" is used only when "USER_ID" is absent or empty.
  if (e.client_id.empty()) e.client_id = Get(query, "guid");
  e.cd[5] = *language ? std::to_string(*language) : std::string();
  if (path == "/AddUserLog") {
    const auto op = number("OP_ID");
    const auto result = number("Result");
    if (!op || !result) {
      *error = "an id is not a number";
      return std::nullopt;
    }
    e.action = std::to_string(*op);
    e.value = *result;
    e.label = Get(query, "ResultData");
    e.version = Get(query, "CurVersion");
    e.cd[4] = Get(query, "Location");
  } else if (path == "/ReportLog") {
    e.label = Get(query, "Content");
  }
  return e;
}

std::optional<Event> ParseExceptionReport(const std::string& body, int64_t now_ms, std::string* error) {
  if (body.size() > kMaxBodyBytes) {
    *error = "body too large";
    return std::nullopt;
  }
  const std::optional<Fields> fields = ParseForm(body, error);
  if (!fields) return std::nullopt;
  // Unlike the ids in ParseServiceRequest, an absent pid is refused, since Integer rejects empty
  // text.
  const auto pid = Integer(Get(*fields, "pid"));
  const std::string code = Get(*fields, "exception_code");
  if (!pid || code.empty()) {
    *error = "missing pid or exception_code";
    return std::nullopt;
  }
  Event e = Stamped("exception", now_ms);
  e.downloader_id = *pid;
  e.category = "Exception";
  e.action = code;
  e.label = Get(*fields, "type");
  return e;
}

}  // namespace services
