// The layers of src/ as the build enforces them: a layer's sources see its
// own folder and the layers below it, and an include that runs up the order
// or across to a sibling does not build. Each case preprocesses a one-line
// file with the real compiler and the include folders the layer's sources
// are compiled with.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Lowest first; folders in one row are siblings that may not include each other.
const std::vector<std::vector<std::string>> kLayerOrder = {
    {"platform"},
    {"logging"},
    {"toolkit"},
    {"CLibcurlTool"},
    {"CDownloadTaskManager"},
    {"CDownloader"},
    {"DownLoadImpl"},
    {"telemetry"},
    {"FuntionImpl/system_probes", "FuntionImpl/language", "FuntionImpl/package_signature",
     "FuntionImpl/installed_product", "CConfigure"},
    {"FuntionImpl/reporter_facts"},
    {"Common/install_flow"},
    {"Common/startup_session", "ui"},
    {"Common/install_ui_mainwnd"},
    {"Common/wWndMain"},
};

int Rank(const std::string& folder) {
  for (size_t i = 0; i < kLayerOrder.size(); ++i) {
    const auto& row = kLayerOrder[i];
    if (std::find(row.begin(), row.end(), folder) != row.end()) return static_cast<int>(i);
  }
  return -1;
}

// Folder -> the include folders of its layer, as the build wrote them.
std::map<std::string, std::vector<std::string>> BuiltLayers() {
  std::map<std::string, std::vector<std::string>> layers;
  for (const std::string& line : testing_support::ReadLines(LAYER_INCLUDE_PATHS)) {
    std::istringstream fields(line);
    std::string folder, dir;
    std::getline(fields, folder, '\t');
    while (std::getline(fields, dir, '\t'))
      if (!dir.empty()) layers[folder].push_back(dir);
  }
  return layers;
}

// The folders of src/ that hold program sources.
std::vector<std::string> SourceFolders() {
  std::vector<std::string> folders;
  for (const auto& entry : fs::recursive_directory_iterator(SOURCE_TREE)) {
    if (!entry.is_directory()) continue;
    for (const auto& file : fs::directory_iterator(entry.path())) {
      const std::string ext = file.path().extension().string();
      if (ext == ".cpp" || ext == ".h") {
        folders.push_back(fs::relative(entry.path(), SOURCE_TREE).string());
        break;
      }
    }
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

// A header of the folder (the first by name).
std::string HeaderOf(const std::string& folder) {
  std::vector<std::string> headers;
  for (const auto& file : fs::directory_iterator(fs::path(SOURCE_TREE) / folder))
    if (file.path().extension() == ".h") headers.push_back(file.path().filename().string());
  std::sort(headers.begin(), headers.end());
  return headers.empty() ? std::string() : folder + "/" + headers.front();
}

// Preprocesses `#include "<header>"` with the include folders: an empty
// text when it builds, else what the compiler said.
std::string Preprocess(const std::string& header, const std::vector<std::string>& include_dirs) {
  TempDir dir;
  const std::string probe = dir.File("probe.cpp");
  const std::string said = dir.File("said.txt");
  testing_support::WriteFile(probe, "#include \"" + header + "\"\n");
  std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>\"$SAID\"", CXX_COMPILER,
                                   "-std=c++20", "-E", "-o", "/dev/null"};
  for (const std::string& d : include_dirs) argv.push_back("-I" + d);
  argv.push_back(probe);
  const int status = testing_support::RunProgram(argv, {"SAID=" + said});
  const std::string text = testing_support::ReadFile(said);
  return status == 0 ? std::string() : text.empty() ? "exit status " + std::to_string(status) : text;
}

// The compiler's answer when the probe's own include names a header that no
// include folder holds.
std::string NotFound(const std::string& header) {
  return "probe.cpp:1:10: fatal error: " + header + ": No such file or directory";
}

TEST(LayerOrder, EveryFolderIsOneLayerInTheOrderAndNoLayerSeesTheWholeTree) {
  const auto layers = BuiltLayers();
  for (const std::string& folder : SourceFolders()) {
    SCOPED_TRACE(folder);
    EXPECT_GE(Rank(folder), 0) << "a folder with sources has no place in the layer order";
    ASSERT_TRUE(layers.count(folder)) << "a folder with sources is no layer target";
  }
  const fs::path tree = fs::weakly_canonical(SOURCE_TREE);
  for (const auto& [folder, dirs] : layers)
    for (const std::string& d : dirs) {
      const fs::path p = fs::weakly_canonical(d);
      const bool inside_tree = std::mismatch(tree.begin(), tree.end(), p.begin(), p.end()).first == tree.end();
      EXPECT_FALSE(inside_tree) << folder << " compiles with a folder of the source tree on its path: " << d;
    }
}

TEST(LayerOrder, AnIncludeUpOrAcrossTheOrderDoesNotBuild) {
  const auto layers = BuiltLayers();
  ASSERT_FALSE(layers.empty());
  for (const auto& [folder, dirs] : layers) {
    // The layer's own headers build with its include folders: what fails
    // below fails for the include, not for the set-up.
    EXPECT_EQ(Preprocess(HeaderOf(folder), dirs), "") << folder << " cannot include its own " << HeaderOf(folder);
    for (const auto& [other, other_dirs] : layers) {
      if (other == folder || Rank(other) < Rank(folder)) continue;
      SCOPED_TRACE(folder + " -> " + other);
      const std::string header = HeaderOf(other);
      const std::string said = Preprocess(header, dirs);
      EXPECT_NE(said.find(NotFound(header)), std::string::npos) << folder << " can include " << header << ": " << said;
      std::vector<std::string> widened = dirs;
      widened.insert(widened.end(), other_dirs.begin(), other_dirs.end());
      EXPECT_EQ(Preprocess(header, widened), "") << header << " does not build even with its own folders";
    }
  }
}

}  // namespace
