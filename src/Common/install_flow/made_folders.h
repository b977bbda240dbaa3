// The folders one installation run made, so that a run that fails or is
// refused leaves none of them behind empty.
#pragma once

#include <functional>
#include <string>
#include <vector>

class MadeFolders {
 public:
  // Runs `make` (which creates `path`, with its missing parents or alone)
  // and records each folder of `path` that was missing before and is a
  // folder afterwards. Returns what `make` returned.
  bool Make(const std::string& path, const std::function<bool(const std::string&)>& make);
  // Removes each recorded folder that is empty, deepest first. A folder
  // that holds anything stays, and so do its parents; a folder that existed
  // before the run was never recorded.
  void RemoveEmpty();
  const std::vector<std::string>& folders() const { return made_; }

 private:
  std::vector<std::string> made_;
};
