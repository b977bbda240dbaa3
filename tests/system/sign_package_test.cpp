// The sign-package tool as a publisher runs it: signing says what it did,
// and verify gives the downloader's own verdict in words.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "signing_fixture.h"
#include "test_support.h"

// POSIX leaves it to programs to declare this list. It stands outside the unnamed namespace
// because it must refer to the C library's variable and not to a private one.
extern char** environ;

namespace {

using testing_support::IssuedCertificate;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TestPki;
using testing_support::WriteFile;

// The -1 stays when the tool could not be started and is also used when a signal ended it; a
// normal exit gives 0 to 255, so the two cannot be confused.
struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the built tool with `arguments`, its environment being this
// process's with `env` ("NAME=value", or "NAME" to drop it) applied.
ToolRun RunTool(const TempDir& dir, const std::vector<std::string>& arguments,
                const std::vector<std::string>& env = {}) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& change : env) {
      // For a bare NAME the search finds no equals sign, and substr then takes the whole text as
      // the name.
      const std::string name = change.substr(0, change.find('='));
      // The equals sign belongs to the comparison: SSL_CERT_FILE must not also drop a variable
      // whose name merely begins that way.
      replaced = replaced || entry.rfind(name + "=", 0) == 0;
    }
    if (!replaced) environment.push_back(entry);
  }
  for (const std::string& change : env) {
    // Bare names were dropped above and are not added back, which is how a variable is unset for
    // the tool.
    if (change.find('=') != std::string::npos) environment.push_back(change);
  }
  std::vector<std::string> words = {SIGN_PACKAGE};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The array points into the strings themselves, so words may not change from here until the tool
  // has started. The same holds for environment below, and both arrays need a null at their end.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Files take the output in place of pipes, so the tool cannot block on a full pipe while this
  // process only waits. Each run empties them again, so two runs in the same folder may not
  // overlap.
  const std::string out = dir.File("tool.out");
  const std::string err = dir.File("tool.err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  // The call returns its error number directly, and pid can be used only when that is 0.
  const int started = posix_spawn(&pid, SIGN_PACKAGE, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ToolRun run;
  int status = 0;
  if (started != 0 || ::waitpid(pid, &status, 0) != pid) return run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

// Holds two unrelated authorities: most cases trust pki_, while stranger_ plays the publisher or
// root from elsewhere. The folder is declared first because both write their files into it and
// must not outlive it.
class SignPackageTool : public ::testing::Test {
 protected:
  SignPackageTool() : pki_(dir_.path(), "acme"), stranger_(dir_.path(), "stranger") {}

  // A fresh package, signed by `signer` through the tool.
  std::string Signed(const std::string& name, const IssuedCertificate& signer) {
    const std::string path = dir_.File(name);
    // The length matters to callers: a byte changed at position 100 lies well inside this content
    // and far from the signature at the end.
    WriteFile(path, std::string(5000, 'p'));
    EXPECT_EQ(RunTool(dir_, {signer.key, signer.cert, path}).exit_code, 0) << name;
    return path;
  }

  TempDir dir_;
  TestPki pki_;
  TestPki stranger_;
};

TEST_F(SignPackageTool, SigningSaysWhatItDid) {
  const std::string path = dir_.File("AcmeNotes_Setup.run");
  WriteFile(path, "#!/bin/sh\necho installing\n");
  const ToolRun run = RunTool(dir_, {pki_.signer().key, pki_.signer().cert, path});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The beginning and the end of the line are checked separately because the size of the signature
  // stands between them, and the test leaves that open.
  EXPECT_EQ(run.out.rfind("signed " + path + " as CN=acme Publisher,O=Downloader Tests: ", 0), 0u)
      << run.out;
  EXPECT_NE(
      run.out.find("-byte PKCS#7 signature appended, 0 intermediate certificate(s) carried\n"),
      std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "");

  // A certificate the downloader would refuse still signs, with a warning.
  testing_support::CertificateSpec no_usage;
  no_usage.common_name = "Plain Publisher";
  // An empty value issues the certificate without the usage extension, which sets off the warning
  // below.
  no_usage.extended_key_usage = "";
  const IssuedCertificate plain = pki_.Issue("plain", no_usage);
  const std::string other = dir_.File("other.run");
  WriteFile(other, "payload");
  const ToolRun warned = RunTool(dir_, {plain.key, plain.cert, other});
  // The warning goes to the error output only; the file is signed all the same and the exit code
  // stays 0.
  EXPECT_EQ(warned.exit_code, 0);
  EXPECT_NE(warned.err.find("warning: CN=Plain Publisher,O=Downloader Tests lacks the extended key "
                            "usage codeSigning: the downloader will refuse this package"),
            std::string::npos)
      << warned.err;
}

// A publisher's chain of root, intermediate and leaf, signed through the
// tool with and without its CHAIN file: verify asks for the intermediates
// only when the signature carries none, whoever it is checked against.
TEST_F(SignPackageTool, VerifyAsksForIntermediatesOnlyWhenTheSignatureCarriesNone) {
  testing_support::CertificateSpec middle_spec;
  // Without the right to act as an authority, this certificate could not stand between the root
  // and the leaf.
  middle_spec.ca = true;
  middle_spec.common_name = "acme Intermediate";
  const IssuedCertificate middle = pki_.Issue("acme-middle", middle_spec);
  // Passing middle makes it the issuer, so the leaf reaches the root only through it.
  const IssuedCertificate leaf = pki_.Issue("acme-leaf", {}, &middle);
  const std::string ask = "give sign-package its intermediates";
  const struct {
    const char* name;
    const char* file;
    bool with_chain;
    std::string trusted;  // the --trusted root
    int exit_code;
    // Says whether the advice to add intermediates is expected. In the last case the intermediate
    // is present and the root is the wrong one, so verify refuses the package but must not give
    // advice that would not help.
    bool asks;
  } cases[] = {
      {"own root, intermediates given", "given.run", true, pki_.root_cert(), 0, false},
      {"own root, intermediates left out", "left-out.run", false, pki_.root_cert(), 1, true},
      {"another company's root, intermediates given", "given-foreign.run", true, stranger_.root_cert(), 1, false},
  };
  for (const auto& c : cases) {
    const std::string path = dir_.File(c.file);
    WriteFile(path, std::string(5000, 'p'));
    std::vector<std::string> sign = {leaf.key, leaf.cert};
    // The tool reads its arguments by position, so the chain has to come after the certificate and
    // before the file.
    if (c.with_chain) sign.push_back(middle.cert);
    sign.push_back(path);
    const ToolRun signed_run = RunTool(dir_, sign);
    // Without a signature the verdict below would fail for another reason, so the test stops here.
    ASSERT_EQ(signed_run.exit_code, 0) << c.name << ": " << signed_run.err;
    EXPECT_NE(signed_run.out.find(c.with_chain ? ", 1 intermediate certificate(s) carried"
                                               : ", 0 intermediate certificate(s) carried"),
              std::string::npos)
        << c.name << ": " << signed_run.out;
    const ToolRun verified = RunTool(dir_, {"verify", path, "--trusted", c.trusted});
    EXPECT_EQ(verified.exit_code, c.exit_code) << c.name << ": " << verified.out;
    // Compares presence with expectation, so advice given needlessly fails just as advice left out
    // does.
    EXPECT_EQ(verified.out.find(ask) != std::string::npos, c.asks) << c.name << ": " << verified.out;
  }
}

TEST_F(SignPackageTool, VerifyExplainsWhoSignedAndWhyItIsOrIsNotTrusted) {
  const std::string good = Signed("good.run", pki_.signer());
  const std::string foreign = Signed("foreign.run", stranger_.signer());
  const std::string tampered = Signed("tampered.run", pki_.signer());
  std::string bytes = ReadFile(tampered);
  // The byte was 'p' and the length stays the same. The signature at the end is untouched, so its
  // signer can still be named, but it no longer matches the content.
  bytes[100] = 'X';
  WriteFile(tampered, bytes);
  const std::string plain = dir_.File("plain.run");
  WriteFile(plain, "no signature here");
  testing_support::CertificateSpec no_usage;
  no_usage.common_name = "Plain Publisher";
  no_usage.extended_key_usage = "";
  const std::string no_eku = Signed("no-eku.run", pki_.Issue("plain", no_usage));
  const std::string root = pki_.root_cert();
  const std::string conf = dir_.File("downloader.conf");
  // One settings file names a root and the other leaves trusted_publishers unset, so cases can
  // choose between a pinned publisher and the system's store.
  WriteFile(conf, "trusted_publishers = " + root + "\n");
  const std::string empty_conf = dir_.File("empty.conf");
  WriteFile(empty_conf, "");
  const std::string acme = "CN=acme Publisher,O=Downloader Tests";
  // What a reason adds when the signature carries nothing above its signer.
  const auto above = [](const std::string& issuer) {
    return "; its issuer " + issuer +
           " is not carried in the signature (when that is an intermediate, give sign-package its intermediates)";
  };
  // Shared by the cases in which the stranger is refused, since its packages carry only the
  // signer's own certificate.
  const std::string stranger_root = above("CN=stranger Root CA,O=Downloader Tests");

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> env;
    int exit_code;
    // Each entry is one complete line that must appear in the output; further lines are allowed,
    // and an empty list checks none.
    std::vector<std::string> lines;
  };
  // The cases go through the three sources of trust: --trusted, the settings file and the system's
  // store. Exit code 0 means trusted, 1 refused or unreadable, and 2 wrong usage. Where the log
  // line gives an error, it shows one 32-bit code twice: 0x800b0109 is 2148204809 unsigned, and
  // less 4294967296 that is -2146762487. SSL_CERT_FILE replaces the system's store, so one case
  // drops it to be free of the caller's value, and another shows that it cannot override a
  // publisher pinned in the settings.
  const Case cases[] = {
      {"trusted through --trusted",
       {"verify", good, "--trusted", root},
       {},
       0,
       {good + ": trusted", "signer: " + acme, "trust anchors: --trusted: " + root,
        "signer " + acme + " chains to the trusted publisher CN=acme Root CA,O=Downloader Tests",
        "downloader log: VerifyEmbeddedSignature result is 0, The file \"" + good +
            "\" is signed and the signature was verified."}},
      {"the publisher's certificate itself trusted",
       {"verify", good, "--trusted", pki_.signer().cert, stranger_.root_cert()},
       {},
       0,
       {"signer " + acme + " is itself a trusted publisher"}},
      {"another publisher",
       {"verify", foreign, "--trusted", root},
       {},
       1,
       {foreign + ": NOT trusted", "signer: CN=stranger Publisher,O=Downloader Tests",
        "signer CN=stranger Publisher,O=Downloader Tests chains to no trusted publisher: the package is "
        "not the publisher's; the publisher signs with its own certificate, under a root trusted_publishers names" +
            stranger_root,
        "downloader log: VerifyEmbeddedSignature result is -2146762487, Error is: 0x800b0109."}},
      {"a trusted file that holds no certificate",
       {"verify", good, "--trusted", plain},
       {},
       1,
       {"signer " + acme +
        " chains to no trusted publisher: the package is not the publisher's; the publisher signs with "
        "its own certificate, under a root trusted_publishers names (trusted_publishers file " +
        plain + " holds no readable certificate)" + above("CN=acme Root CA,O=Downloader Tests")}},
      {"changed after signing",
       {"verify", tampered, "--trusted", root},
       {},
       1,
       {"the signature of " + acme +
            " does not match the file: it was changed after signing, or the signature is damaged",
        "downloader log: VerifyEmbeddedSignature result is -2146869232, Error is: 0x80096010."}},
      {"no signature",
       {"verify", plain, "--trusted", root},
       {},
       1,
       {"signer: none", "the file carries no signature: sign it with sign-package",
        "downloader log: VerifyEmbeddedSignature result is -2146762496, The file \"" + plain +
            "\" is not signed."}},
      {"no code signing usage",
       {"verify", no_eku, "--trusted", root},
       {},
       1,
       {"signer CN=Plain Publisher,O=Downloader Tests carries no extended key usage: a package "
        "signer needs codeSigning"}},
      {"missing file",
       {"verify", dir_.File("missing.run")},
       {},
       1,
       {"the file cannot be read: No such file or directory"}},
      {"trusted_publishers of the settings file",
       {"verify", good},
       {"DOWNLOADER_CONF=" + conf},
       0,
       {"trust anchors: trusted_publishers of " + conf + ": " + root}},
      {"no trusted_publishers: the system store serves",
       {"verify", foreign},
       {"DOWNLOADER_CONF=" + empty_conf, "SSL_CERT_FILE"},
       1,
       {"trust anchors: the system's CA store (trusted_publishers is unset in " + empty_conf + ")",
        "signer CN=stranger Publisher,O=Downloader Tests chains to no CA of the system's store: "
        "name its root in trusted_publishers" + stranger_root}},
      {"the system store with the stranger's root in it",
       {"verify", foreign},
       {"DOWNLOADER_CONF=" + empty_conf, "SSL_CERT_FILE=" + stranger_.root_cert()},
       0,
       {"signer CN=stranger Publisher,O=Downloader Tests chains to CN=stranger Root "
        "CA,O=Downloader "
        "Tests of the system's CA store"}},
      {"the settings pin the publisher over SSL_CERT_FILE",
       {"verify", foreign},
       {"DOWNLOADER_CONF=" + conf, "SSL_CERT_FILE=" + stranger_.root_cert()},
       1,
       {"signer CN=stranger Publisher,O=Downloader Tests chains to no trusted publisher: the package is "
        "not the publisher's; the publisher signs with its own certificate, under a root trusted_publishers names" +
        stranger_root}},
      {"verify without a file", {"verify"}, {}, 2, {}},
      {"--trusted without a file", {"verify", good, "--trusted"}, {}, 2, {}},
      {"an unknown option", {"verify", good, "--trust", root}, {}, 2, {}},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(dir_, c.arguments, c.env);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name << "\n" << run.out << run.err;
    for (const std::string& line : c.lines) {
      // The line breaks on both sides make this a match of whole lines, so a longer line
      // containing the text does not count. The one put before the output lets its first line
      // match too.
      EXPECT_NE(("\n" + run.out).find("\n" + line + "\n"), std::string::npos)
          << c.name << ": no line \"" << line << "\" in\n"
          << run.out;
    }
    // Wrong usage is explained on the error output, which the loop above does not look at.
    if (c.exit_code == 2) {
      EXPECT_NE(run.err.find("usage: sign-package KEY CERT [CHAIN] FILE"), std::string::npos)
          << c.name;
    }
  }
}

}  // namespace
