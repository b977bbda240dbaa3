// Skins made for the branding tests: copies of the project's skin with edits.
#pragma once

#include <string>

namespace branding_testing {

// Copies the project's skin into `folder`.
void CopyProjectSkin(const std::string& folder);

// Replaces every `from` in the file by `to`; the number of replacements.
int ReplaceInFile(const std::string& path, const std::string& from, const std::string& to);

// Turns a copy of the project's skin into another product's: downloader id
// 555, product "Tessaline" version 2.3.0.0 by the maker "Tessaline Works"
// (folder TessalineWorks, window title "Tessaline 2.3"), every language
// visible in the combo, green instead of violet.
void MakeSecondProductSkin(const std::string& folder);

// The 1-based line of the first `text` in a file; 0 when absent.
int LineOf(const std::string& path, const std::string& text);

// Runs a shell command line; its output (both streams) and how it ended.
struct CommandResult {
  int exit_code = -1;   // -1 when it did not exit normally
  int signal = 0;       // the signal that ended it, if any
  std::string output;
};
CommandResult RunCommand(const std::string& command_line, const std::string& output_file);

// Quotes a word for the shell.
std::string Quote(const std::string& word);

}  // namespace branding_testing
