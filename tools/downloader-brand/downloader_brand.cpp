// Makes a downloader for another product from a built one: the skin package
// (and optionally a window icon) is appended to a copy of the executable,
// where the program finds it at start in place of the package it was built
// with.
//
//   downloader-brand DOWNLOADER SKIN_FOLDER|SKIN.zip OUTPUT [--icon ICON.png] [--conf SETTINGS]
//   downloader-brand --verify EXECUTABLE
//
// --conf carries a settings file in the skin package (its downloader.conf),
// with the certificates the file names held inline: the branded program
// then needs no settings file beside it. The skin is checked first and
// nothing is written when it has a problem.
// Stripping drops appended data, so a branded executable that went through
// `strip` must be re-checked with --verify (it then reports no package).
#include <cstring>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "branding/carried_settings.h"
#include "branding/skin_check.h"
#include "branding/skin_source.h"
#include "platform/resources.h"
#include "toolkit/archive.h"
#include "toolkit/image.h"
#include "toolkit/skin_package.h"

namespace {

int Usage() {
  std::cerr << "usage: downloader-brand DOWNLOADER SKIN_FOLDER|SKIN.zip OUTPUT [--icon ICON.png] [--conf SETTINGS]\n"
               "       downloader-brand --verify EXECUTABLE\n";
  return 2;
}

int Verify(const std::string& path) {
  auto bytes = branding::ReadWholeFile(path);
  if (!bytes) {
    std::cerr << "downloader-brand: cannot read " << path << "\n";
    return 1;
  }
  const platform::AppendedPackage appended = platform::LocateAppendedPackage(*bytes);
  if (!appended.error.empty()) {
    std::cerr << "downloader-brand: " << path << ": " << appended.error << "\n";
    return 1;
  }
  if (!appended.present) {
    std::cerr << "downloader-brand: " << path
              << ": carries no appended skin package (never branded, or stripped after branding)\n";
    return 1;
  }
  std::string error;
  auto archive = toolkit::Archive::Open(appended.package, &error);
  if (!archive) {
    std::cerr << "downloader-brand: " << path << ": the appended package does not open: " << error << "\n";
    return 1;
  }
  const auto problems = branding::CheckSkin(*archive);
  for (const auto& problem : problems) std::cerr << problem.ToString() << "\n";
  if (!problems.empty()) return 1;
  std::cout << path << ": branded, skin package of " << appended.package.size() << " bytes"
            << (appended.icon.empty() ? ", old icon (the original product's: brand with --icon for your own)"
                                      : ", own icon")
            << "\n";
  for (const std::string& line : branding::DescribeCarriedSettings(*archive)) std::cout << line << "\n";
  return 0;
}

struct BrandOptions {
  std::string icon;  // a PNG file, or empty
  std::string conf;  // a settings file to carry, or empty
};

int Brand(const std::string& downloader, const std::string& skin, const std::string& output,
          const BrandOptions& options) {
  const std::string& icon_path = options.icon;
  auto program = branding::ReadWholeFile(downloader);
  if (!program) {
    std::cerr << "downloader-brand: cannot read " << downloader << "\n";
    return 1;
  }
  const platform::AppendedPackage original = platform::LocateAppendedPackage(*program);
  if (original.executable_size == 0) {
    std::cerr << "downloader-brand: " << downloader << ": " << original.error << "\n";
    return 1;
  }
  std::string error;
  auto package = branding::ReadSkinPackage(skin, &error);
  if (!package) {
    std::cerr << "downloader-brand: " << error << "\n";
    return 1;
  }
  if (!options.conf.empty()) {
    const std::optional<std::string> carried = branding::MakeCarriedSettings(options.conf, &error);
    if (!carried) {
      std::cerr << error << "\ndownloader-brand: the settings file cannot be carried; nothing written\n";
      return 1;
    }
    package = branding::WithEntry(*package, std::string(toolkit::kCarriedSettingsEntry), *carried, &error);
    if (!package) {
      std::cerr << "downloader-brand: " << error << "\n";
      return 1;
    }
  }
  auto archive = toolkit::Archive::Open(*package, &error);
  if (!archive) {
    std::cerr << "downloader-brand: " << skin << " is no readable ZIP archive: " << error << "\n";
    return 1;
  }
  const auto problems = branding::CheckSkin(*archive);
  for (const auto& problem : problems) std::cerr << problem.ToString() << "\n";
  for (const auto& warning : branding::CheckSkinWarnings(*archive, branding::OriginalProductNames())) {
    std::cerr << warning.ToString() << "\n";
  }
  if (!problems.empty()) {
    std::cerr << "downloader-brand: the skin has " << problems.size() << " problem(s); nothing written\n";
    return 1;
  }
  std::vector<uint8_t> icon;
  if (icon_path.empty()) {
    std::cerr << "warning: no --icon: the window shows the original product's icon\n";
  } else {
    auto bytes = branding::ReadWholeFile(icon_path);
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!bytes || bytes->size() < sizeof kPng || std::memcmp(bytes->data(), kPng, sizeof kPng) != 0 ||
        toolkit::Image::Decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))
            .empty()) {
      std::cerr << "downloader-brand: " << icon_path << " is no readable PNG image\n";
      return 1;
    }
    icon = std::move(*bytes);
  }

  // An executable branded before is branded again from its own program part.
  std::vector<uint8_t> result(program->begin(), program->begin() + static_cast<long>(original.executable_size));
  result.insert(result.end(), icon.begin(), icon.end());
  result.insert(result.end(), package->begin(), package->end());
  const platform::AppendedPackage check = platform::LocateAppendedPackage(result);
  if (!check.error.empty() || check.package.size() != package->size()) {
    std::cerr << "downloader-brand: the program would not find the package: " << check.error << "\n";
    return 1;
  }
  if (!branding::WriteFileAtomically(output, result, 0755, &error)) {
    std::cerr << "downloader-brand: " << error << "\n";
    return 1;
  }
  std::cout << "downloader-brand: wrote " << output << " (do not strip it: stripping drops the skin; "
            << "check a copy with --verify)\n";
  for (const std::string& line : branding::DescribeCarriedSettings(*archive)) std::cout << line << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--verify") return Verify(args[1]);
  if (args.size() < 3) return Usage();
  BrandOptions options;
  for (size_t i = 3; i < args.size(); i += 2) {
    std::string* option = args[i] == "--icon" ? &options.icon : args[i] == "--conf" ? &options.conf : nullptr;
    if (option == nullptr || i + 1 >= args.size() || !option->empty() || args[i + 1].empty()) return Usage();
    *option = args[i + 1];
  }
  return Brand(args[0], args[1], args[2], options);
}
