/*
 * Turns a settings file into text that can travel inside a skin package, and reads that text back
 * to check and describe it. MakeCarriedSettings parses the file, swaps certificate file names for
 * the PEM text they lead to, and formats the result only when nothing went wrong.
 * CheckCarriedSettings and DescribeCarriedSettings start from the package's entry instead: the
 * first reports problems, the second gives lines to print. All three walk kCertificateKeys, so the
 * certificate settings are handled alike.
 */
#include "branding/carried_settings.h"

#include <sstream>
#include <string_view>

#include "branding/skin_source.h"
#include "platform/folders.h"
#include "platform/private_file.h"
#include "platform/settings.h"
#include "platform/signature.h"
#include "platform/text.h"
#include "toolkit/archive.h"
#include "toolkit/skin_package.h"

namespace branding {

namespace {

// The settings that may hold certificates, by the member that holds them.
struct CertificateKey {
  const char* key;
  std::string platform::Settings::*field;
  bool list;  // a ':' list of files, not one file
};
// The member pointers let one loop read or replace either setting. A new setting that holds
// certificates needs a row here to be carried, checked and described.
constexpr CertificateKey kCertificateKeys[] = {
    {"trusted_publishers", &platform::Settings::trusted_publishers, true},
    {"ca_bundle", &platform::Settings::ca_bundle, false},
};

// Without `list` the value is one file name, even with a colon in it. With it, empty pieces are
// dropped, so "a.pem::b.pem" gives two files.
std::vector<std::string> FileList(const std::string& value, bool list) {
  if (!list) return {value};
  std::vector<std::string> files;
  std::istringstream in(value);
  for (std::string piece; std::getline(in, piece, ':');) {
    if (!piece.empty()) files.push_back(piece);
  }
  return files;
}

// ParseSettings's findings ("name:line: message" lines) as problems of the
// package's settings entry.
std::vector<SkinProblem> ParseFindings(const std::string& findings, const std::string& entry) {
  std::vector<SkinProblem> problems;
  std::istringstream in(findings);
  for (std::string line; std::getline(in, line);) {
    // The whole line at line number 0 is the fallback, so a finding of another shape is still
    // reported.
    SkinProblem problem{entry, 0, line};
    const std::string prefix = entry + ":";
    if (line.rfind(prefix, 0) == 0) {
      const size_t colon = line.find(':', prefix.size());
      if (colon != std::string::npos) {
        problem.line = platform::AtoI(line.substr(prefix.size(), colon - prefix.size()));
        problem.message = std::string(platform::Trim(line.substr(colon + 1)));
      }
    }
    problems.push_back(std::move(problem));
  }
  return problems;
}

// Two subjects A and B give "2 certificates: A; B"; an empty list gives "0 certificates" with no
// colon.
std::string CertificateWords(const std::vector<std::string>& subjects) {
  std::string words = std::to_string(subjects.size()) + (subjects.size() == 1 ? " certificate" : " certificates");
  for (size_t i = 0; i < subjects.size(); ++i) words += (i == 0 ? ": " : "; ") + subjects[i];
  return words;
}

}  // namespace

std::optional<std::string> MakeCarriedSettings(const std::string& path, std::string* error) {
  auto bytes = ReadWholeFile(path);
  if (!bytes) {
    *error = "cannot read the settings file " + path;
    return std::nullopt;
  }
  std::ostringstream findings;
  platform::Settings settings =
      platform::ParseSettings(std::string(bytes->begin(), bytes->end()), path, findings);
  // Findings of the parser and of the certificate loop gather here, so one run reports them
  // together instead of stopping at the first.
  std::string problems = findings.str();
  const std::string folder = platform::AbsoluteFolderOf(path);
  for (const CertificateKey& k : kCertificateKeys) {
    std::string& value = settings.*k.field;
    if (value.empty()) continue;
    std::string held;
    // The empty name stands for the value itself: PEM text already inline passes through the same
    // loop once, with no file read.
    const std::vector<std::string> sources =
        platform::IsInlinePem(value) ? std::vector<std::string>{""} : FileList(value, k.list);
    for (const std::string& file : sources) {
      std::string text = value;
      // A relative name counts from the settings file's folder, not from the directory the tool
      // runs in.
      const std::string named = file.empty() || file.front() == '/' ? file : platform::JoinPath(folder, file);
      if (!file.empty()) {
        auto content = ReadWholeFile(named);
        if (!content) {
          problems += path + ": " + k.key + ": cannot read " + named + "\n";
          continue;
        }
        text.assign(content->begin(), content->end());
      }
      const platform::PemCertificates certificates = platform::ReadPemCertificates(text);
      if (certificates.subjects.empty()) {
        problems += path + ": " + k.key + ": " + (file.empty() ? "the value" : named) +
                    " holds no readable PEM certificate\n";
      }
      held += certificates.pem;
    }
    // The setting now holds the PEM text of its sources, joined in list order. If one of them
    // failed, the result is dropped below.
    value = held;
  }
  if (!problems.empty()) {
    *error = problems;
    // The findings added above end in a newline; the last one is removed so that `error` ends with
    // its text.
    if (!error->empty() && error->back() == '\n') error->pop_back();
    return std::nullopt;
  }
  return platform::FormatSettings(settings);
}

std::vector<SkinProblem> CheckCarriedSettings(const toolkit::Archive& package) {
  const std::string entry(toolkit::kCarriedSettingsEntry);
  const std::optional<std::string> text = package.Read(entry);
  // Carrying no settings is allowed, so a package without the entry has no problems.
  if (!text) return {};
  std::ostringstream findings;
  const platform::Settings settings = platform::ParseSettings(*text, entry, findings);
  std::vector<SkinProblem> problems = ParseFindings(findings.str(), entry);
  for (const CertificateKey& k : kCertificateKeys) {
    const std::string& value = settings.*k.field;
    if (value.empty()) continue;
    if (!platform::IsInlinePem(value)) {
      problems.push_back({entry, 0,
                          std::string(k.key) + " names files (" + value +
                              ") that a user's computer does not have: give the settings file to downloader-brand "
                              "--conf, which carries their certificates"});
    } else if (platform::ReadPemCertificates(value).subjects.empty()) {
      problems.push_back({entry, 0, std::string(k.key) + " holds no readable PEM certificate"});
    }
  }
  return problems;
}

std::vector<std::string> DescribeCarriedSettings(const toolkit::Archive& package) {
  const std::optional<std::string> text = package.Read(toolkit::kCarriedSettingsEntry);
  if (!text) return {"carries no settings (a settings file beside the program or DOWNLOADER_CONF serves)"};
  // Findings are CheckCarriedSettings's business; the description shows whatever could be parsed.
  std::ostringstream ignored;
  const platform::Settings settings = platform::ParseSettings(*text, std::string(toolkit::kCarriedSettingsEntry), ignored);
  // The plain settings as written, then each inline PEM value by its
  // certificates' names.
  platform::Settings plain = settings;
  // Only inline PEM is cleared from the copy. A value that names files stays, and is listed as
  // written.
  for (const CertificateKey& k : kCertificateKeys) {
    if (platform::IsInlinePem(plain.*k.field)) (plain.*k.field).clear();
  }
  // A carried proxy password is shown as set, never as it is.
  if (!plain.proxy_password.empty()) plain.proxy_password = "***";
  std::vector<std::string> lines;
  std::istringstream formatted(platform::FormatSettings(plain));
  for (std::string line; std::getline(formatted, line);) lines.push_back("carries " + line);
  // The certificates are read from `settings`, because `plain` has lost them by now.
  for (const CertificateKey& k : kCertificateKeys) {
    const std::string& value = settings.*k.field;
    if (platform::IsInlinePem(value)) {
      lines.push_back(std::string("carries ") + k.key + ": " +
                      CertificateWords(platform::ReadPemCertificates(value).subjects));
    }
  }
  if (lines.empty()) lines.push_back("carries an empty settings file (the defaults)");
  return lines;
}

}  // namespace branding
