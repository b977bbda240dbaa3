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
  // "file:line: message", or "file: message" without a line.
  std::string ToString() const;
};

std::vector<SkinProblem> CheckSkin(const toolkit::Archive& package);

}  // namespace branding
