/*
 * Runs the platform's signature check on a file and turns its outcome into a log line and a yes or
 * no. VerifyEmbeddedSignature reads the publisher list from the settings on each call, hands it to
 * the check and logs the text that SignatureMessage builds. Messages that quote the path go
 * through WithPath, which gives ShortenPath whatever room the fixed words leave.
 */
#include "FuntionImpl/package_signature/signature_check.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "logging/log.h"
#include "platform/settings.h"
#include "platform/signature.h"
#include "platform/text.h"

namespace {

// UTF-16 code units of each code point of UTF-8 text, with its byte offset.
struct CodePoint {
  size_t offset;
  size_t units;
};

// An invalid lead byte, or a sequence cut off by the end of the text, counts as one byte and one
// unit, so the loop moves on at every step and no offset passes the end. A four-byte sequence
// counts as two units, a surrogate pair.
std::vector<CodePoint> CodePoints(std::string_view text) {
  std::vector<CodePoint> points;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    if (i + length > text.size()) length = 1;
    points.push_back({i, length == 4 ? 2u : 1u});
    i += length;
  }
  return points;
}

// The path cut to at most `budget` UTF-16 units: its start, "...", its end.
std::string ShortenPath(const std::string& path, size_t budget) {
  if (platform::Utf16Units(path) <= budget) return path;
  // With no room for a character besides the dots, only as many dots as fit are returned; this
  // also keeps budget - 3 from wrapping below zero.
  if (budget <= 3) return std::string("...").substr(0, budget);
  const std::vector<CodePoint> points = CodePoints(path);
  // The start gets the larger half. With a budget of 10, keep is 7, the start may take 4 units and
  // the end 3, so "abcdefghijkl" becomes "abcd...jkl".
  const size_t keep = budget - 3;
  size_t head_units = 0;
  size_t head_end = 0;  // index of the first code point not kept at the start
  while (head_end < points.size() && head_units + points[head_end].units <= (keep + 1) / 2) {
    head_units += points[head_end++].units;
  }
  size_t tail_units = 0;
  size_t tail_begin = points.size();
  // The end may use what the start left over, for instance when a two-unit character did not fit
  // there. Stopping at head_end keeps the two pieces from overlapping.
  while (tail_begin > head_end && tail_units + points[tail_begin - 1].units <= keep - head_units) {
    tail_units += points[--tail_begin].units;
  }
  const size_t head_bytes = head_end < points.size() ? points[head_end].offset : path.size();
  const size_t tail_bytes = tail_begin < points.size() ? points[tail_begin].offset : path.size();
  return path.substr(0, head_bytes) + "..." + path.substr(tail_bytes);
}

// The fixed texts together must not exceed kSignatureMessageLimit, because the subtraction is
// unsigned and would wrap to a huge budget.
std::string WithPath(std::string_view before, const std::string& path, std::string_view after) {
  const size_t fixed = platform::Utf16Units(before) + platform::Utf16Units(after);
  return std::string(before) + ShortenPath(path, kSignatureMessageLimit - fixed) + std::string(after);
}

}  // namespace

std::vector<std::string> TrustedPublisherFiles() {
  std::vector<std::string> files;
  const std::string list = platform::GetSettings().trusted_publishers;
  size_t start = 0;
  // Empty pieces are dropped, so "a::b:" gives "a" and "b"; a start equal to the size is the empty
  // piece after a final colon.
  while (start <= list.size()) {
    const size_t colon = list.find(':', start);
    const std::string piece = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!piece.empty()) files.push_back(piece);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return files;
}

std::string SignatureMessage(uint32_t result, uint32_t last_error, const std::string& path) {
  using namespace platform;
  switch (result) {
    case kTrustSuccess:
      return WithPath("The file \"", path, "\" is signed and the signature was verified.");
    case kTrustNoSignature:
      // The last error matters only for this result: it separates a file without a signature from
      // a check that went wrong.
      if (last_error == kTrustNoSignature || last_error == kTrustSubjectFormUnknown ||
          last_error == kTrustProviderUnknown) {
        return WithPath("The file \"", path, "\" is not signed.");
      }
      return WithPath("An unknown error occurred trying to verify the signature of the \"", path,
                      "\" file.");
    case kTrustExplicitDistrust:
      return "The signature is present, but specifically disallowed.";
    case kTrustSubjectNotTrusted:
      return "The signature is present, but not trusted.";
    case kCryptSecuritySettings:
      return "CRYPT_E_SECURITY_SETTINGS - The hash representing the subject or the publisher "
             "wasn't explicitly trusted by the admin and admin policy has disabled user trust. "
             "No signature, publisher or timestamp errors.";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "Error is: 0x%x.", result);
      return text;
    }
  }
}

bool VerifyEmbeddedSignature(const std::string& path, const platform::FileDigests* digests) {
  const platform::SignatureCheck check =
      platform::CheckEmbeddedSignature(path, TrustedPublisherFiles(), digests);
  // The signed cast makes result codes with the top bit set appear as negative decimals in the
  // log.
  LOGI << " VerifyEmbeddedSignature result is " << static_cast<int32_t>(check.result) << ", "
       << SignatureMessage(check.result, check.last_error, path);
  if (check.result != platform::kTrustSuccess) {
    LOGI << " VerifyEmbeddedSignature reason: " << check.reason;
  }
  return check.result == platform::kTrustSuccess;
}
