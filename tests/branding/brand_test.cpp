/*
 * Runs the real brand tool and the downloaders it makes, and judges them by exit status, printed
 * output and log files. Each test works in its own temporary folder: it makes or edits a skin
 * there, brands the downloader with it, then starts or verifies the result. Damaged packages and a
 * looping skin are appended without the tool, to see how the downloader itself reports them.
 * RunDownloader maps a successful start to exit status 0, so tests also look at the log or the
 * output to learn what really happened.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "branding/skin_source.h"
#include "branding_test_support.h"
#include "platform/resources.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using branding_testing::Quote;
using branding_testing::RunCommand;
using Bytes = std::vector<uint8_t>;

// Only the tool's path is quoted here; callers quote each path in `arguments` themselves.
std::string Brand(const std::string& arguments) { return Quote(DOWNLOADER_BRAND_EXE) + " " + arguments; }

// Runs a downloader on the test's display with private folders and no
// deployment settings, so it contacts nobody. A program that comes up as a
// product (its start-up writes the configuration request to its log) is then
// closed and counts as exit status 0; a program that ends by itself keeps
// its own status.
// The downloader's private temporary folder inside a test's folder (its
// XDG_CACHE_HOME is "cache" there).
constexpr const char* kPrivateTemp = "cache/downloader/temp";

// The shell starts the program in the background and looks up to 300 times, 0.1 seconds apart, for
// the log line or for the end of the process. `product` stays outside the quotes so that the
// default "*" works as a shell pattern and accepts the log of any product.
branding_testing::CommandResult RunDownloader(const testing_support::TempDir& dir, const std::string& exe,
                                              const std::string& output, const std::string& product = "*") {
  // The -s of grep hides the complaint about a log that does not exist yet, which is normal in the
  // first rounds.
  const std::string started =
      "grep -qs 'Request For Product Config' " + Quote(dir.File(kPrivateTemp)) + "/" + product + "_Setup/*.log";
  // env replaces itself with the downloader, so $! is the downloader's own process id and kill
  // reaches it. The final wait passes on the program's status; one ended by signal 11 gives 139,
  // which RunCommand turns back into signal 11.
  const std::string command = "env TMPDIR=" + Quote(dir.path()) + " XDG_CACHE_HOME=" + Quote(dir.File("cache")) +
                              " HOME=" + Quote(dir.File("home")) +
                              " XDG_STATE_HOME=" + Quote(dir.File("state")) +
                              " DOWNLOADER_CONF=" + Quote(dir.File("none.conf")) + " " + Quote(exe) +
                              " & pid=$!; for i in $(seq 1 300); do"
                              " if " + started + "; then kill $pid; wait $pid; exit 0; fi;"
                              " kill -0 $pid 2>/dev/null || break; sleep 0.1; done; wait $pid";
  // The whole script is quoted once more because RunCommand hands its line to a shell, which must
  // pass it to sh -c as one word.
  return RunCommand("sh -c " + Quote(command), dir.File(output));
}

std::string LogOf(const testing_support::TempDir& dir, const std::string& product, const std::string& version) {
  return testing_support::ReadFile(
      dir.File(std::string(kPrivateTemp) + "/" + product + "_Setup/" + product + "_Setup" + version + ".exe.log"));
}

TEST(BrandedProgram, TheBrandedDownloaderStartsAsTheOtherProductBesideTheOriginal) {
  testing_support::TempDir dir;
  branding_testing::MakeSecondProductSkin(dir.File("second"));
  const std::string branded = dir.File("tessaline-downloader");
  const auto made = RunCommand(Brand(Quote(DOWNLOADER_EXE) + " " + Quote(dir.File("second")) + " " + Quote(branded)),
                               dir.File("brand.txt"));
  ASSERT_EQ(made.exit_code, 0) << made.output;
  EXPECT_TRUE(fs::exists(DOWNLOADER_EXE)) << "the original stays as it was";

  const auto second = RunDownloader(dir, branded, "second.txt", "Tessaline");
  EXPECT_EQ(second.signal, 0) << second.output;
  EXPECT_EQ(second.exit_code, 0) << second.output;
  // The folder already holds the Tessaline log. The default "*" would match it at once and close
  // this program before it had written its own, so the product is named.
  const auto original = RunDownloader(dir, DOWNLOADER_EXE, "original.txt", "MorvenneClipforge");
  EXPECT_EQ(original.exit_code, 0) << original.output;

  const std::string second_log = LogOf(dir, "Tessaline", "2.3.0.0");
  EXPECT_NE(second_log.find(" Request For Product Config -- [Downloader Id]: 555 [Site Id]: 127"), std::string::npos)
      << second_log;
  // Only the id fields matter: the log's time stamps and thread ids may hold any digits.
  EXPECT_EQ(second_log.find("Id]: 192"), std::string::npos) << second_log;
  const std::string original_log = LogOf(dir, "MorvenneClipforge", "1.0.0.0");
  EXPECT_NE(original_log.find(" Request For Product Config -- [Downloader Id]: 192 [Site Id]: 127"),
            std::string::npos)
      << original_log;
  // Both programs ran with the same private folders, so this shows that the branded one left no
  // trace in the original's log.
  EXPECT_EQ(original_log.find("Tessaline"), std::string::npos);
}

TEST(BrandedProgram, LinksInASkinFolderAreRefusedByName) {
  testing_support::TempDir dir;
  testing_support::WriteFile(dir.File("outside.txt"), "a file from outside the skin folder\n");
  // `link` is also the text looked for in the errors, so it is written relative to the skin
  // folder, the way the message names it.
  const struct {
    const char* name;
    std::string link;  // inside the skin folder
  } cases[] = {
      {"a file", "skin/outside.txt"},
      {"a folder", "skin/outside-folder"},
      {"a dangling link", "skin/nowhere.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case names contain spaces, so these paths also need Quote to reach the tool as one word.
    const std::string skin = dir.File(std::string("skin-") + c.name);
    branding_testing::MakeSecondProductSkin(skin);
    // The folder case points at the test's folder, which contains the skin itself; following that
    // link would walk back into the skin again and again. The dangling case points at a file that
    // is never made.
    const std::string target = std::string(c.name) == "a folder"      ? dir.path()
                               : std::string(c.name) == "a dangling link" ? dir.File("missing")
                                                                          : dir.File("outside.txt");
    ASSERT_EQ(::symlink(target.c_str(), (skin + "/" + c.link).c_str()), 0);
    std::string error;
    // The library call is tried first and the tool after it, as both have to name the link.
    EXPECT_FALSE(branding::ReadSkinPackage(skin, &error));
    EXPECT_NE(error.find(c.link), std::string::npos) << error;
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;

    const std::string out = dir.File(std::string("branded-") + c.name);
    const auto made = RunCommand(Brand(Quote(DOWNLOADER_EXE) + " " + Quote(skin) + " " + Quote(out)),
                                 dir.File("brand.txt"));
    EXPECT_NE(made.exit_code, 0) << made.output;
    EXPECT_NE(made.output.find(c.link), std::string::npos) << made.output;
    EXPECT_FALSE(fs::exists(out)) << "nothing is written";
  }
}

TEST(BrandedProgram, AZipSkinAndAnIconAreAppendedAndFoundAgain) {
  testing_support::TempDir dir;
  branding_testing::MakeSecondProductSkin(dir.File("second"));
  std::string error;
  auto zip = branding::ReadSkinPackage(dir.File("second"), &error);
  ASSERT_TRUE(zip) << error;
  // The packed skin is saved as a file so that the tool gets a ZIP instead of a folder this time.
  ASSERT_TRUE(branding::WriteFileAtomically(dir.File("second.zip"), *zip, 0644, &error)) << error;
  const std::string icon = std::string(SKIN_SOURCE_DIR) + "/skin/logo.png";
  const std::string branded = dir.File("branded");
  const auto made = RunCommand(Brand(Quote(DOWNLOADER_EXE) + " " + Quote(dir.File("second.zip")) + " " +
                                     Quote(branded) + " --icon " + Quote(icon)),
                               dir.File("brand.txt"));
  ASSERT_EQ(made.exit_code, 0) << made.output;

  const auto bytes = branding::ReadWholeFile(branded);
  ASSERT_TRUE(bytes);
  const platform::AppendedPackage found = platform::LocateAppendedPackage(*bytes);
  ASSERT_TRUE(found.error.empty()) << found.error;
  // The ZIP must come back byte for byte, which means that the tool appends it without packing it
  // again.
  EXPECT_EQ(Bytes(found.package.begin(), found.package.end()), *zip);
  EXPECT_EQ(Bytes(found.icon.begin(), found.icon.end()), branding::ReadWholeFile(icon).value());
  // The result has to be a program that its owner can start, so the tool must set the execute
  // permission on the new file.
  EXPECT_NE(fs::status(branded).permissions() & fs::perms::owner_exec, fs::perms::none);

  const auto verified = RunCommand(Brand("--verify " + Quote(branded)), dir.File("verify.txt"));
  EXPECT_EQ(verified.exit_code, 0) << verified.output;
  EXPECT_NE(verified.output.find("own icon"), std::string::npos) << verified.output;

  // Branding a branded program again replaces its package, it does not stack.
  const auto again = RunCommand(Brand(Quote(branded) + " " + Quote(SKIN_SOURCE_DIR) + " " + Quote(dir.File("back"))),
                                dir.File("again.txt"));
  ASSERT_EQ(again.exit_code, 0) << again.output;
  // No downloader has run in this folder before, so the default "*" cannot match an older log.
  const auto back = RunDownloader(dir, dir.File("back"), "back.txt");
  EXPECT_EQ(back.exit_code, 0) << back.output;
  EXPECT_NE(LogOf(dir, "MorvenneClipforge", "1.0.0.0").find("[Downloader Id]: 192"), std::string::npos);
  // The file grew by exactly one package over the plain downloader. A leftover of the first
  // package or of its icon would make the difference larger.
  EXPECT_EQ(fs::file_size(dir.File("back")) - fs::file_size(DOWNLOADER_EXE),
            branding::ReadSkinPackage(SKIN_SOURCE_DIR, &error).value().size());
}

TEST(Brand, AStrippedBrandedProgramFailsTheCheck) {
  testing_support::TempDir dir;
  branding_testing::MakeSecondProductSkin(dir.File("second"));
  const std::string branded = dir.File("branded");
  ASSERT_EQ(RunCommand(Brand(Quote(DOWNLOADER_EXE) + " " + Quote(dir.File("second")) + " " + Quote(branded)),
                       dir.File("brand.txt"))
                .exit_code,
            0);
  // strip writes the ELF file anew from its headers and drops what lies behind it, and with that
  // the appended package.
  ASSERT_EQ(RunCommand("strip " + Quote(branded), dir.File("strip.txt")).exit_code, 0);
  const auto verified = RunCommand(Brand("--verify " + Quote(branded)), dir.File("verify.txt"));
  // The file is still a working program, so only the check for a package can make it fail.
  EXPECT_EQ(verified.exit_code, 1);
  EXPECT_NE(verified.output.find("carries no appended skin package"), std::string::npos) << verified.output;
}

TEST(Brand, ASkinWithProblemsOrABadIconWritesNothing) {
  testing_support::TempDir dir;
  branding_testing::CopyProjectSkin(dir.File("broken"));
  const std::string configuration = dir.File("broken/configure/configure.xml");
  // The count of 1 makes sure that the skin was really broken. If the project's id changed, the
  // test would stop here instead of checking a good skin.
  ASSERT_EQ(branding_testing::ReplaceInFile(configuration, "text=\"192\"", "text=\"19x\""), 1);
  const auto refused = RunCommand(Brand(Quote(DOWNLOADER_EXE) + " " + Quote(dir.File("broken")) + " " +
                                        Quote(dir.File("out"))),
                                  dir.File("refused.txt"));
  EXPECT_EQ(refused.exit_code, 1);
  // The line number is looked up in the edited file, so the test goes on working when lines are
  // added to the configuration.
  EXPECT_NE(refused.output.find("configure/configure.xml:" +
                                std::to_string(branding_testing::LineOf(configuration, "19x")) +
                                ": Downloader_id must be a whole number"),
            std::string::npos)
      << refused.output;
  // The same output name is used again below, so it must not exist at this point for the second
  // check to mean anything.
  EXPECT_FALSE(fs::exists(dir.File("out")));

  // The project's own skin is good, which leaves the icon as the only reason to refuse.
  testing_support::WriteFile(dir.File("icon.png"), "not a picture");
  const auto bad_icon = RunCommand(Brand(Quote(DOWNLOADER_EXE) + " " + Quote(SKIN_SOURCE_DIR) + " " +
                                         Quote(dir.File("out")) + " --icon " + Quote(dir.File("icon.png"))),
                                   dir.File("icon.txt"));
  EXPECT_EQ(bad_icon.exit_code, 1);
  EXPECT_NE(bad_icon.output.find("is no readable PNG image"), std::string::npos) << bad_icon.output;
  EXPECT_FALSE(fs::exists(dir.File("out")));

  // Wrong arguments give 2, while input that was read and refused gives 1.
  const auto usage = RunCommand(Brand(Quote(DOWNLOADER_EXE)), dir.File("usage.txt"));
  EXPECT_EQ(usage.exit_code, 2);
}

// Writes the program with `appended` after it, as a damaged branding would.
std::string WriteDamaged(const testing_support::TempDir& dir, const std::string& name, const Bytes& appended) {
  Bytes bytes = branding::ReadWholeFile(DOWNLOADER_EXE).value();
  bytes.insert(bytes.end(), appended.begin(), appended.end());
  std::string error;
  EXPECT_TRUE(branding::WriteFileAtomically(dir.File(name), bytes, 0755, &error)) << error;
  return dir.File(name);
}

// Lowest byte first, as in ZIP fields; `at` must have four bytes behind it.
void Put32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(BrandedProgram, ADamagedAppendedPackageEndsWithAClearErrorNeverACrash) {
  testing_support::TempDir dir;
  std::string error;
  const Bytes skin = branding::ReadSkinPackage(SKIN_SOURCE_DIR, &error).value();
  // A ZIP without a comment ends with its 22-byte end record, so the record starts 22 bytes before
  // the end.
  const size_t end_record = skin.size() - 22;
  struct Case {
    const char* name;
    std::function<Bytes()> appended;
  };
  // Each case needs other damage: half a ZIP without its end record, a directory offset far
  // outside the file, 4096 bytes of plain text, and an entry that claims a huge size.
  const std::vector<Case> cases = {
      {"truncated", [&] { return Bytes(skin.begin(), skin.begin() + static_cast<long>(skin.size() / 2)); }},
      {"wrong_offsets", [&] { Bytes z = skin; Put32(z, end_record + 16, 0x7ffffff0); return z; }},
      {"not_a_zip", [] { const std::string t(4096, '#'); return Bytes(t.begin(), t.end()); }},
      {"bomb_entry",
       [&] {
         Bytes z = skin;
         // Puts the directory offset together from its four bytes, lowest first. The last byte is
         // made unsigned before the shift by 24, since a value of 128 or more would not fit a
         // signed int.
         const uint32_t directory = z[end_record + 16] | (z[end_record + 17] << 8) | (z[end_record + 18] << 16) |
                                    (static_cast<uint32_t>(z[end_record + 19]) << 24);
         // Offset 24 of the first central header is the uncompressed size. 0xf0000000 claims 3.75
         // GiB, which the program must refuse by looking at the number instead of unpacking.
         Put32(z, directory + 24, 0xf0000000u);
         return z;
       }},
  };
  for (const Case& c : cases) {
    const std::string exe = WriteDamaged(dir, c.name, c.appended());
    // The cases share one folder and the "*" pattern. That works because none of them should come
    // up as a product and leave a log for the next.
    const auto run = RunDownloader(dir, exe, std::string(c.name) + ".txt");
    EXPECT_EQ(run.signal, 0) << c.name << "\n" << run.output;
    // Status 0 would also come from a program that started as a product, so the message and the
    // absent product folder below tell the two apart.
    EXPECT_EQ(run.exit_code, 0) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.find("the package appended to the program is damaged: "), std::string::npos)
        << c.name << "\n" << run.output;
    EXPECT_FALSE(fs::exists(dir.File(std::string(kPrivateTemp) + "/MorvenneClipforge_Setup"))) << c.name << ": ran as the original product";
  }
}

TEST(BrandedProgram, AnIncludeLoopInAnAppendedSkinEndsWithAClearError) {
  testing_support::TempDir dir;
  branding_testing::CopyProjectSkin(dir.File("loop"));
  // InstallSetting.xml now includes the main window's file instead of its own part, which closes
  // the loop. The count of 1 proves that the edit took place.
  ASSERT_EQ(branding_testing::ReplaceInFile(dir.File("loop/InstallSetting.xml"), "<Include source=\"InstallCustom.xml\" />",
                                            "<Include source=\"InstallMainWnd.xml\" />"),
            1);
  std::string error;
  // Packing reads the files without following their includes, so it succeeds even for this skin.
  const Bytes package = branding::ReadSkinPackage(dir.File("loop"), &error).value();
  // The brand tool refuses this skin, so it is appended by hand.
  const std::string exe = WriteDamaged(dir, "loop-downloader", package);
  const auto run = RunDownloader(dir, exe, "loop.txt");
  EXPECT_EQ(run.signal, 0) << run.output;
  // The downloader ends by itself with status 0 after reporting the error; a stack overflow would
  // show up as a signal instead.
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("cannot build the main window: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("nests too deep"), std::string::npos) << run.output;

  const auto refused = RunCommand(Brand(Quote(DOWNLOADER_EXE) + " " + Quote(dir.File("loop")) + " " +
                                        Quote(dir.File("out"))),
                                  dir.File("refused.txt"));
  // The tool finds the same loop before it writes anything, so such a skin is normally stopped at
  // branding.
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.output.find("nests too deep"), std::string::npos) << refused.output;
}

}  // namespace
