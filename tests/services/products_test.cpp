// The products file: refused at start with its file and line when it does
// not parse or a block lacks a key; Md5 and Filesize computed from the
// package file and kept in step with it.
#include <gtest/gtest.h>

#include <filesystem>

#include "products.h"
#include "test_support.h"

namespace {

// Everything a block needs except Md5 and Filesize, which each test adds, leaves out or has
// computed from a package. It holds no line break, so it does not shift the line numbers expected
// below.
const char* kKeys =
    "<Downloader_id>192</Downloader_id><Site_id>127</Site_id><Software_name>P</Software_name>"
    "<Software_version>1.0</Software_version><Process_name>p.exe</Process_name>"
    "<Download_url>https://x/p.exe</Download_url>";

// Writes each faulty text to a file and expects the constructor of Products to throw a
// ProductsError that begins with the file's path and the line.
TEST(ProductsFileTest, FaultsAreRefusedWithTheFileAndLine) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;  // after "products.xml:"
  };
  const std::string full = std::string(kKeys) + "<Md5>abc</Md5><Filesize>5</Filesize>";
  // For a faulty block the line is the one its tag stands on: in "missing Md5" two line breaks
  // come before <Downloader>, which gives 3, and in "same block twice" it is the second block's
  // line, also 3. In "package and Md5" the package is products.xml itself, a file that exists, so
  // the complaint is about the figures beside it and not about reading it.
  const std::vector<Case> cases = {
      {"not XML", "<Products>\n<Downloader>\n</Products>\n", "2: "},
      {"empty", "", "0: "},
      {"no blocks", "<Products>\n</Products>\n", "1: no <Downloader> block"},
      {"missing Md5", "<Products>\n\n<Downloader>" + std::string(kKeys) + "<Filesize>5</Filesize></Downloader></Products>",
       "3: the block has no Md5"},
      {"empty Process_name",
       "<Downloader><Downloader_id>1</Downloader_id><Site_id>2</Site_id><Software_name>P</Software_name>"
       "<Software_version>1</Software_version><Process_name></Process_name><Download_url>u</Download_url>"
       "<Md5>a</Md5><Filesize>1</Filesize></Downloader>",
       "1: the block has no Process_name"},
      {"id not a number",
       "<Downloader><Downloader_id>x</Downloader_id><Site_id>2</Site_id><Software_name>P</Software_name>"
       "<Software_version>1</Software_version><Process_name>p</Process_name><Download_url>u</Download_url>"
       "<Md5>a</Md5><Filesize>1</Filesize></Downloader>",
       "1: Downloader_id and Site_id must be numbers"},
      {"same block twice", "<Products>\n<Downloader>" + full + "</Downloader>\n<Downloader>" + full + "</Downloader>\n</Products>",
       "3: a second block for the same downloader, site and language"},
      {"unknown element", "<Products>\n<Downlaoder/>\n</Products>", "2: unknown element <Downlaoder>"},
      {"missing package", "<Products>\n<Downloader package=\"nothing.exe\">" + std::string(kKeys) + "</Downloader></Products>",
       "2: cannot read the package"},
      {"package and Md5", "<Products>\n<Downloader package=\"products.xml\">" + full + "</Downloader></Products>",
       "2: Md5 and Filesize come from the package"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so nothing.exe cannot exist and no file is left from the case
    // before.
    testing_support::TempDir dir;
    const std::string path = dir.File("products.xml");
    testing_support::WriteFile(path, c.text);
    try {
      services::Products products(path);
      // Reached only when the constructor did not throw. An exception of another type passes the
      // catch below and fails the test too.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const services::ProductsError& e) {
      // rfind from position 0 can match only at the start, so this is a prefix check. It leaves
      // the parser's own wording open where a case gives just the line, as "2: " does.
      EXPECT_EQ(std::string(e.what()).rfind(path + ":" + c.message, 0), 0u) << c.what << ": " << e.what();
    }
  }
}

// A file may hold one bare <Downloader> with no <Products> around it. The ids 192 and 127 come
// from kKeys; another site id, 128, must find nothing.
TEST(ProductsFileTest, ASingleDownloaderRootIsOneProduct) {
  testing_support::TempDir dir;
  testing_support::WriteFile(dir.File("p.xml"),
                             "<Downloader>" + std::string(kKeys) + "<Md5>abc</Md5><Filesize>5</Filesize></Downloader>");
  services::Products products(dir.File("p.xml"));
  EXPECT_EQ(products.size(), 1u);
  EXPECT_TRUE(products.Answer(192, 127, 0));
  EXPECT_FALSE(products.Answer(192, 128, 0));
}

TEST(ProductsFileTest, Md5AndFilesizeComeFromThePackageAndFollowItsChanges) {
  testing_support::TempDir dir;
  std::filesystem::create_directory(dir.File("packages"));
  // The block names this package relative to the folder of p.xml, not to the directory the test
  // runs in.
  testing_support::WriteFile(dir.File("packages/Setup.exe"), "hello");
  testing_support::WriteFile(dir.File("p.xml"),
                             "<Products><Downloader package=\"packages/Setup.exe\">" + std::string(kKeys) +
                                 "</Downloader></Products>");
  services::Products products(dir.File("p.xml"));
  const auto first = products.Answer(192, 127, 0);
  ASSERT_TRUE(first);
  // The MD5 of the five bytes "hello", with their count as Filesize; the block itself gives
  // neither.
  EXPECT_NE(first->find("<Md5>5d41402abc4b2a76b9719d911017c592</Md5><Filesize>5</Filesize>"), std::string::npos)
      << *first;
  // The package attribute is a path on the server's side and must not appear in the answer.
  EXPECT_EQ(first->find("package="), std::string::npos);
  // The same Products object is asked again after this, so Answer has to notice the change by
  // itself. The size grows from 5 to 12 bytes, so the change shows even if both writes carry the
  // same file time.
  testing_support::WriteFile(dir.File("packages/Setup.exe"), "hello, world");
  const auto second = products.Answer(192, 127, 0);
  ASSERT_TRUE(second);
  EXPECT_NE(second->find("<Md5>e4d7f1b4ed2e42d15898f4b27b019da4</Md5><Filesize>12</Filesize>"), std::string::npos)
      << *second;
  // A package that disappeared is not announced with old figures.
  std::filesystem::remove(dir.File("packages/Setup.exe"));
  EXPECT_FALSE(products.Answer(192, 127, 0));
}

// The file's &amp; is read as a plain & and has to be escaped again on the way out; a bare & would
// leave the answer malformed XML.
TEST(ProductsFileTest, TextIsEscapedInTheAnswer) {
  testing_support::TempDir dir;
  testing_support::WriteFile(dir.File("p.xml"),
                             "<Downloader><Downloader_id>1</Downloader_id><Site_id>2</Site_id>"
                             "<Software_name>A &amp; B</Software_name><Software_version>1</Software_version>"
                             "<Process_name>p</Process_name><Download_url>https://x/?a=1&amp;b=2</Download_url>"
                             "<Md5>a</Md5><Filesize>1</Filesize></Downloader>");
  services::Products products(dir.File("p.xml"));
  const auto answer = products.Answer(1, 2, 0);
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("<Software_name>A &amp; B</Software_name>"), std::string::npos) << *answer;
  // The closing < in the search text makes sure that the value ends there, with nothing added
  // after b=2.
  EXPECT_NE(answer->find("?a=1&amp;b=2<"), std::string::npos) << *answer;
}

}  // namespace
