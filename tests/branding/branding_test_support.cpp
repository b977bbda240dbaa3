/*
 * Prepares skins for the branding tests and runs command lines for them. A skin is always a fresh
 * copy of the project's skin, changed by plain text replacement, and the number of replacements is
 * checked where a test depends on it. Commands go through the shell, with their output collected
 * in a file and their end decoded into an exit code or a signal.
 */
#include "branding_test_support.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "test_support.h"

namespace branding_testing {

namespace fs = std::filesystem;

// Existing files are not overwritten: fs::copy throws when one is in the way, so `folder` should
// be new.
void CopyProjectSkin(const std::string& folder) {
  fs::copy(SKIN_SOURCE_DIR, folder, fs::copy_options::recursive);
}

// The search goes on behind the inserted text, so `to` may contain `from`, as the Md5 edit below
// does. `from` must not be empty, or the loop would not end. The file is written back even when
// nothing matched.
int ReplaceInFile(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = testing_support::ReadFile(path);
  int count = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    ++count;
  }
  testing_support::WriteFile(path, text);
  return count;
}

void MakeSecondProductSkin(const std::string& folder) {
  CopyProjectSkin(folder);
  const std::string configuration = folder + "/configure/configure.xml";
  // The pattern includes the label's name, so another label with the same text stays untouched.
  EXPECT_EQ(ReplaceInFile(configuration, "name=\"Downloader_id\" text=\"192\"", "name=\"Downloader_id\" text=\"555\""), 1);
  EXPECT_EQ(ReplaceInFile(configuration, "name=\"Software_version\" text=\"1.0.0.0\"",
                          "name=\"Software_version\" text=\"2.3.0.0\""),
            1);
  // Its own maker: the folder it installs under and the window title.
  EXPECT_EQ(ReplaceInFile(configuration, "<Label name=\"Md5\"",
                          "<Label name=\"Maker_folder\" text=\"TessalineWorks\" />\n"
                          "      <Label name=\"Window_title\" text=\"Tessaline 2.3\" />\n      <Label name=\"Md5\""),
            1);
  // These replacements are not counted, since many files hold none of the texts.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() != ".xml") continue;
    const std::string path = entry.path().string();
    ReplaceInFile(path, "MorvenneClipforge", "Tessaline");
    ReplaceInFile(path, "Glimmerbay", "Tessaline Works");
    ReplaceInFile(path, "#FF8372FF", "#FF1E9E6A");
    ReplaceInFile(path, "#FF555555", "#FF1E5E3A");
  }
  // Every language the original hides shows, and Simplified Chinese hides.
  const std::string setting = folder + "/InstallSetting.xml";
  std::string text;
  int changed = 0;
  // The line is a copy because it is edited before it goes into `text`.
  for (std::string line : testing_support::ReadLines(setting)) {
    if (line.find("<ListLabelElement") != std::string::npos) {
      const size_t hidden = line.find(" visible=\"false\"");
      if (hidden != std::string::npos) {
        line.erase(hidden, std::string(" visible=\"false\"").size());
      } else if (line.find("简体中文") != std::string::npos) {
        // Puts the attribute before the closing " />", so the element has to end on this line;
        // otherwise replace throws.
        line.replace(line.find(" />"), 3, " visible=\"false\" />");
      }
      // Counts each language line, edited or not, so the 20 below notices a language that is added
      // or removed.
      ++changed;
    }
    text += line + "\n";
  }
  EXPECT_EQ(changed, 20);
  testing_support::WriteFile(setting, text);
}

int LineOf(const std::string& path, const std::string& text) {
  const auto lines = testing_support::ReadLines(path);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Codes 129 to 159 are read as signals: 139 gives signal 11 and leaves exit_code at -1. A program
// that itself exits with such a code cannot be told apart.
CommandResult RunCommand(const std::string& command_line, const std::string& output_file) {
  const std::string full = command_line + " > " + Quote(output_file) + " 2>&1";
  const int status = std::system(full.c_str());
  CommandResult result;
  // The shell reports a child ended by a signal as 128 + the signal.
  if (status != -1 && WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    if (code > 128 && code < 160) {
      result.signal = code - 128;
    } else {
      result.exit_code = code;
    }
  } else if (status != -1 && WIFSIGNALED(status)) {
    // This is the shell itself being ended by a signal, not the command it ran.
    result.signal = WTERMSIG(status);
  }
  result.output = testing_support::ReadFile(output_file);
  return result;
}

// A quote inside the word closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string Quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace branding_testing
