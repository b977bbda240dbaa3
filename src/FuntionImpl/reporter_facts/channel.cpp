/*
 * Derives the two channel labels from fixed tables keyed by site id. The traffic type needs the id
 * alone, while a few channel names also depend on a tag in the address.
 */
#include "FuntionImpl/reporter_facts/channel.h"

#include "platform/text.h"

std::string GetTrafficType(int32_t site_id) {
  switch (site_id) {
    case 106:
    case 116:
    case 125:
    case 126:
      return "PPC";
    default:
      return "SEO";
  }
}

std::string GetChannelName(int32_t site_id, const std::string& download_url) {
  // The tags below are written in lower case, so the address must be lowered before the search.
  const std::string url = platform::ToLowerAscii(download_url);
  auto has = [&url](const char* tag) { return url.find(tag) != std::string::npos; };
  switch (site_id) {
    case 101: return "QX";
    case 102: return "Brevant";
    case 103: return "Tool";
    case 105: return "Card";
    case 106:
      // The closing "_" or "." is part of the tag: "setup_Bing.exe" matches, "setup_bingo.exe"
      // does not. Bing wins when both tags occur.
      if (has("_bing_") || has("_bing.")) return "Bing";
      if (has("_yahoo_") || has("_yahoo.")) return "Yahoo";
      return "QXNET";
    case 111: return "Quillmere";
    case 114: return "KD";
    case 116: return "KDNET";
    case 118: return "ZHCN";
    case 123: return has("_online") ? "VeltraOnline" : "Veltra";
    case 124: return "orvix";
    case 125: return "VeltraNet";
    case 126: return has("_orvixbing.") ? "orvixnet-bing" : "orvixnet";
    case 127: return "TAVCN";
    case 128: return "BrevantNet";
    case 129: return "Pellmark";
    case 130: return "Quenta";
    case 131: return "Sorvel";
    case 132: return "Nimbrel";
    case 133: return "TAVSoftware";
    default: return std::to_string(site_id);
  }
}
