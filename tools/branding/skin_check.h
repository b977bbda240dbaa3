// Checks a skin package before it ships: what the program reads from it must
// be there and be usable, so that a branded downloader never meets a broken
// skin at a user's desk.
#pragma once

#include <string>
#include <vector>

namespace toolkit {
class Archive;
}

namespace branding {

struct SkinProblem {
  std::string file;  // the package entry at fault
  int line = 0;      // 0 when the entry is missing or the line is unknown
  std::string message;
  bool warning = false;
  // "file:line: message", or "file: message" without a line; a warning's
  // message starts with "warning: ".
  std::string ToString() const;
};

// Problems that break the downloader: a skin with any is refused. The
// settings the skin carries (its downloader.conf) are checked too (see
// branding/carried_settings.h).
std::vector<SkinProblem> CheckSkin(const toolkit::Archive& package);

// What works but is likely a publisher's mistake; reported, never refused:
// - the language combo shows a single language;
// - a text of the skin (language files, licences, layouts) names one of
//   `former_names`, products or makers other than this skin's Software_name
//   (the product of the skin the publisher copied; see OriginalProductNames);
// - another product's configuration lacks Maker_folder or Window_title (the
//   product would ship as the original maker).
// A skin whose Software_name is the first of `former_names` is that product
// itself: its names are its own.
// - an image drawn at a size other than its own in a control of fixed
//   width and height (nine-patch images, with a corner, stretch on purpose);
// - configuration values that cannot work: an Md5 or Md5_extra that is not
//   32 hexadecimal digits, a Filesize that is not a whole number, a
//   ProductSize without a number, an address that is not http(s).
std::vector<SkinProblem> CheckSkinWarnings(const toolkit::Archive& package,
                                           const std::vector<std::string>& former_names);

// The names of the skin built into the tools (the one a publisher copies):
// its Software_name first, its Process_name without ".exe", then its maker's
// folder and the maker its registry key names.
std::vector<std::string> OriginalProductNames();

}  // namespace branding
