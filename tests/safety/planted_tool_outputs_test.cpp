// The tools run by a publisher (often as root, into a folder another user
// can write): the brand tool's program and the skin preview's images are
// made through fresh O_EXCL|O_NOFOLLOW temporaries beside the result and
// renamed into place. A link another user planted at the old temporary name,
// at the result's own name or at an image's name is never written through:
// root's files stay as they were, and the result is root's own file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "safety_support.h"
#include "test_support.h"

namespace {

using safety_test::Canaries;

struct Planting {
  const char* name;  // relative to the attacker's folder
  bool to_missing;   // a link to a name that is not there yet, else to a canary
};

struct ToolCase {
  const char* what;
  // The command, given the attacker's folder.
  std::vector<std::string> (*command)(const std::string& shared);
  std::vector<Planting> plantings;
  // Results that must be root's own regular files afterwards.
  std::vector<std::string> results;
  unsigned result_mode;
};

class PlantedToolOutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SAFETY_REQUIRE_ROOT();
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  }

  testing_support::TempDir dir_;
  Canaries canaries_{dir_.File("canaries")};
};

TEST_F(PlantedToolOutputsTest, NoToolWritesThroughALinkInItsOutputFolder) {
  const ToolCase cases[] = {
      {"brand",
       [](const std::string& shared) -> std::vector<std::string> {
         return {DOWNLOADER_BRAND_EXE, DOWNLOADER_EXE, SKIN_SOURCE_DIR, shared + "/Branded"};
       },
       {{"Branded.partial", false}, {"Branded", false}},
       {"Branded"},
       0755},
      {"brand, links to missing names",
       [](const std::string& shared) -> std::vector<std::string> {
         return {DOWNLOADER_BRAND_EXE, DOWNLOADER_EXE, SKIN_SOURCE_DIR, shared + "/Branded"};
       },
       {{"Branded.partial", true}, {"Branded", true}},
       {"Branded"},
       0755},
      {"skin preview",
       [](const std::string& shared) -> std::vector<std::string> {
         return {DOWNLOADER_SKIN_EXE, "preview", SKIN_SOURCE_DIR, "0", shared + "/out"};
       },
       {{"out/setting_0.png", false}, {"out/message_1_0.png", true}, {"out/licence_0.png", false}},
       {"out/setting_0.png", "out/message_1_0.png", "out/licence_0.png"},
       0644},
  };
  int index = 0;
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shared = dir_.File("attacker " + std::to_string(index++));
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chown(shared.c_str(), safety_test::kAttackerUid, safety_test::kAttackerGid), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    std::vector<std::string> targets;
    for (const Planting& p : c.plantings) {
      std::string label = std::string(c.what) + " " + p.name;
      std::replace(label.begin(), label.end(), '/', '_');
      targets.push_back(p.to_missing ? canaries_.Missing(label) : canaries_.Make(label));
    }
    ASSERT_TRUE(safety_test::AsAttacker([&] {
      bool ok = true;
      for (size_t i = 0; i < c.plantings.size(); ++i) {
        const std::string link = shared + "/" + c.plantings[i].name;
        const size_t slash = link.rfind('/');
        const std::string folder = link.substr(0, slash);
        if (folder != shared && ::access(folder.c_str(), F_OK) != 0) {
          ok = ok && ::mkdir(folder.c_str(), 0777) == 0 && ::chmod(folder.c_str(), 0777) == 0;
        }
        ok = ok && ::symlink(targets[i].c_str(), link.c_str()) == 0;
      }
      return ok;
    }));
    const std::vector<std::string> command = c.command(shared);
    EXPECT_EQ(testing_support::RunProgram(command), 0);
    for (const std::string& result : c.results) {
      const std::string path = shared + "/" + result;
      EXPECT_FALSE(safety_test::IsLink(path)) << path;
      EXPECT_EQ(safety_test::OwnerOf(path), 0u) << path;
      EXPECT_EQ(safety_test::ModeOf(path), c.result_mode) << path;
    }
    // The old temporary name keeps the attacker's link, unused.
    for (const Planting& p : c.plantings) {
      const std::string path = shared + "/" + p.name;
      const bool is_result = std::find(c.results.begin(), c.results.end(), p.name) != c.results.end();
      if (!is_result) {
        EXPECT_TRUE(safety_test::IsLink(path)) << path;
      }
    }
  }
  canaries_.ExpectUnchanged();
}

}  // namespace
