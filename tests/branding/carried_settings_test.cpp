// The settings a branded downloader carries: downloader-brand --conf puts a
// settings file, with the certificates it names held inline, into the skin
// package; the check and --verify say what is carried; the program reads it
// before any settings file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "branding/skin_source.h"
#include "branding_test_support.h"
#include "platform/resources.h"
#include "signing_fixture.h"
#include "test_support.h"
#include "toolkit/archive.h"

namespace {

namespace fs = std::filesystem;
using branding_testing::Quote;
using branding_testing::RunCommand;

// Both helpers quote only the tool's path; the paths in `arguments` must come quoted.
std::string Brand(const std::string& arguments) { return Quote(DOWNLOADER_BRAND_EXE) + " " + arguments; }
std::string Skin(const std::string& arguments) { return Quote(DOWNLOADER_SKIN_EXE) + " " + arguments; }

// The subject of the test root as the tools print it. It has to fit the name "acme" that the
// fixture gives to TestPki.
constexpr const char* kPublisher = "CN=acme Root CA,O=Downloader Tests";

// `dir` must stay declared before `pki`, because members are built in this order and the
// certificates are made inside that folder.
struct CarriedSettingsTest : ::testing::Test {
  testing_support::TempDir dir;
  testing_support::TestPki pki{dir.path(), "acme"};

  // A settings file naming the publisher's root by a path relative to it.
  std::string WriteConf(const std::string& extra = "") {
    // One test calls WriteConf once for each case, so an existing folder and an existing
    // certificate copy must both be accepted.
    fs::create_directories(dir.File("conf/certs"));
    fs::copy_file(pki.root_cert(), dir.File("conf/certs/root.pem"), fs::copy_options::overwrite_existing);
    const std::string conf = dir.File("conf/acme.conf");
    testing_support::WriteFile(conf,
                               "# Acme's services\n"
                               "update_service = http://127.0.0.1:9\n"
                               "trusted_publishers = certs/root.pem\n" +
                                   extra);
    return conf;
  }

  // `output` names both the branded program and, with .txt added, the tool's output. A failed run
  // is recorded, but the path is returned all the same.
  std::string BrandWith(const std::string& conf, const std::string& output, const std::string& skin = SKIN_SOURCE_DIR) {
    const auto made = RunCommand(Brand(Quote(DOWNLOADER_EXE) + " " + Quote(skin) + " " + Quote(dir.File(output)) +
                                       " --conf " + Quote(conf)),
                                 dir.File(output + ".txt"));
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return dir.File(output);
  }
};

TEST_F(CarriedSettingsTest, BrandCarriesTheSettingsWithTheCertificatesInlineAndVerifyShowsThem) {
  // The certificate path in the settings is relative to the settings file, not to the folder the
  // test runs in, so this also checks how the tool resolves it.
  const std::string branded = BrandWith(WriteConf(), "branded");
  const auto verified = RunCommand(Brand("--verify " + Quote(branded)), dir.File("verify.txt"));
  ASSERT_EQ(verified.exit_code, 0) << verified.output;
  // The leading line break makes sure that the text starts a line of its own.
  EXPECT_NE(verified.output.find("\ncarries update_service = http://127.0.0.1:9\n"), std::string::npos)
      << verified.output;
  EXPECT_NE(verified.output.find(std::string("\ncarries trusted_publishers: 1 certificate: ") + kPublisher + "\n"),
            std::string::npos)
      << verified.output;

  // The package's settings entry holds the root's certificate itself, not
  // the publisher's path to it.
  const auto bytes = branding::ReadWholeFile(branded).value();
  const platform::AppendedPackage appended = platform::LocateAppendedPackage(bytes);
  ASSERT_TRUE(appended.error.empty()) << appended.error;
  const auto package = toolkit::Archive::Open(appended.package);
  ASSERT_TRUE(package);
  // A missing entry becomes an empty string, so the next check fails with a message instead of an
  // exception.
  const std::string carried = package->Read("downloader.conf").value_or("");
  const std::string root = testing_support::ReadFile(pki.root_cert());
  // The whole PEM text must follow the key directly, and the path must be gone, since it would
  // mean nothing on a user's computer.
  EXPECT_NE(carried.find("trusted_publishers = " + root), std::string::npos) << carried;
  EXPECT_EQ(carried.find("certs/root.pem"), std::string::npos) << carried;

  // Without --conf the project's skin carries nothing, and says so.
  const auto plain = RunCommand(Brand(Quote(DOWNLOADER_EXE) + " " + Quote(SKIN_SOURCE_DIR) + " " +
                                      Quote(dir.File("plain"))),
                                dir.File("plain.txt"));
  // Carrying no settings and no icon is allowed: the tool warns about the icon but still succeeds.
  ASSERT_EQ(plain.exit_code, 0) << plain.output;
  const auto plain_verified = RunCommand(Brand("--verify " + Quote(dir.File("plain"))), dir.File("plainv.txt"));
  EXPECT_NE(plain_verified.output.find("\ncarries no settings"), std::string::npos) << plain_verified.output;
  // Nor an icon of its own: the tool says so when branding and verifying.
  EXPECT_NE(plain.output.find("warning: no --icon: the window shows the original product's icon"), std::string::npos)
      << plain.output;
  EXPECT_NE(plain_verified.output.find(", old icon (the original product's"), std::string::npos)
      << plain_verified.output;
}

TEST_F(CarriedSettingsTest, ASettingsFileThatCannotBeCarriedWritesNothing) {
  struct Case {
    const char* name;
    std::string extra;  // lines after the good ones
    std::string said;
  };
  // Each case adds one bad setting behind good ones, so a single fault has to stop the whole file.
  // The third names acme.conf itself as the certificate file: it exists and can be read, but holds
  // no certificate. The last starts a PEM block that reaches the end of the file without an END
  // line.
  const Case cases[] = {
      {"an unknown key", "colour = blue\n", "acme.conf:4: unknown setting 'colour', ignored"},
      {"a certificate file that is missing", "ca_bundle = certs/missing.pem\n", "ca_bundle: cannot read "},
      {"a certificate file without a certificate", "ca_bundle = acme.conf\n", " holds no readable PEM certificate"},
      {"an inline certificate without its end", "ca_bundle = -----BEGIN CERTIFICATE-----\nAAAA\n",
       "acme.conf:4: the certificate of 'ca_bundle' has no -----END line, ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the same acme.conf again, so nothing of the previous case's extra lines remains.
    const std::string conf = WriteConf(c.extra);
    const auto refused = RunCommand(Brand(Quote(DOWNLOADER_EXE) + " " + Quote(SKIN_SOURCE_DIR) + " " +
                                          Quote(dir.File("out")) + " --conf " + Quote(conf)),
                                    dir.File("refused.txt"));
    EXPECT_EQ(refused.exit_code, 1) << refused.output;
    EXPECT_NE(refused.output.find(c.said), std::string::npos) << refused.output;
    // Some of the messages say "ignored", but for branding they are final: this line and the
    // absent output show that the tool does not go on without the bad setting.
    EXPECT_NE(refused.output.find("the settings file cannot be carried; nothing written"), std::string::npos)
        << refused.output;
    // All cases use the same output path, so a file written by one would also fail the cases after
    // it.
    EXPECT_FALSE(fs::exists(dir.File("out")));
  }
  // --conf without a file name is a mistake in the arguments and gives 2, not the 1 of a refused
  // settings file.
  const auto usage = RunCommand(Brand(Quote(DOWNLOADER_EXE) + " " + Quote(SKIN_SOURCE_DIR) + " " +
                                      Quote(dir.File("out")) + " --conf"),
                                dir.File("usage.txt"));
  EXPECT_EQ(usage.exit_code, 2) << usage.output;
}

// A downloader.conf in the skin is the carried settings: the check reads it,
// shows it, and refuses one that names files of the publisher's computer.
TEST_F(CarriedSettingsTest, ASettingsFileInTheSkinIsCheckedAndShown) {
  branding_testing::CopyProjectSkin(dir.File("skin"));
  testing_support::WriteFile(dir.File("skin/downloader.conf"), "alert_service = http://127.0.0.1:9\n"
                                                               "trusted_publishers = /home/acme/root.pem\n");
  // The check does not try to open the named file. The path itself is the problem, and the message
  // says which option takes such a settings file.
  const auto named = RunCommand(Skin("check " + Quote(dir.File("skin"))), dir.File("named.txt"));
  EXPECT_EQ(named.exit_code, 1) << named.output;
  EXPECT_NE(named.output.find("downloader.conf: trusted_publishers names files (/home/acme/root.pem) that a user's "
                              "computer does not have: give the settings file to downloader-brand --conf"),
            std::string::npos)
      << named.output;

  // The same setting with the certificate's text in place of the path. The PEM block starts behind
  // the equals sign and runs over the following lines.
  testing_support::WriteFile(dir.File("skin/downloader.conf"),
                             "alert_service = http://127.0.0.1:9\ntrusted_publishers = " +
                                 testing_support::ReadFile(pki.root_cert()));
  // The output has the same form as that of --verify, though this comes from the skin tool and a
  // plain folder.
  const auto held = RunCommand(Skin("check " + Quote(dir.File("skin"))), dir.File("held.txt"));
  EXPECT_EQ(held.exit_code, 0) << held.output;
  EXPECT_NE(held.output.find("\ncarries alert_service = http://127.0.0.1:9\n"), std::string::npos) << held.output;
  EXPECT_NE(held.output.find(std::string("\ncarries trusted_publishers: 1 certificate: ") + kPublisher + "\n"),
            std::string::npos)
      << held.output;

  // --conf takes the place of the skin's own file.
  testing_support::WriteFile(dir.File("skin/DOWNLOADER.CONF"), "alert_service = http://127.0.0.1:7\n");
  // Only the upper-case spelling remains in the skin, so --conf has to displace a settings file
  // whose name differs in letter case.
  fs::remove(dir.File("skin/downloader.conf"));
  const std::string branded = BrandWith(WriteConf(), "branded", dir.File("skin"));
  const auto verified = RunCommand(Brand("--verify " + Quote(branded)), dir.File("verify.txt"));
  // The skin's file sets only alert_service and the given one does not, so its absence shows that
  // the two files were not merged.
  EXPECT_EQ(verified.output.find("alert_service"), std::string::npos) << verified.output;
  EXPECT_NE(verified.output.find("carries update_service = http://127.0.0.1:9"), std::string::npos) << verified.output;
}

}  // namespace
