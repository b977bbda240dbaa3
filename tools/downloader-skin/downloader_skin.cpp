// A designer's tool for a skin, given as a folder or a ZIP archive.
//
//   downloader-skin check SKIN
//       one line per problem ("file:line: message"), what the skin carries
//       as settings (its downloader.conf), then a summary line; exit
//       status 1 when there is any problem.
//   downloader-skin preview SKIN LANGUAGE_INDEX OUTPUT_FOLDER
//       PNGs of the pages, the two panels, every message box kind and a
//       carousel frame, drawn without a display.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "branding/carried_settings.h"
#include "CConfigure/maker_identity.h"
#include "branding/skin_check.h"
#include "branding/skin_source.h"
#include "platform/safe_format.h"
#include "toolkit/archive.h"
#include "toolkit/headless_host.h"
#include "toolkit/layout_parser.h"
#include "toolkit/text_layout.h"
#include "ui/ImageCarousel.h"
#include "ui/MessageBoxWnd.h"
#include "ui/language_table.h"
#include "ui/text_values.h"

namespace {

// Preview draws the kinds 0 to 12.
constexpr int kMessageBoxKinds = 13;
constexpr double kSampleFreeGigabytes = 95.34;
constexpr double kSampleProgress = 42;

// Status 2 marks a wrong command line, apart from 1 for a bad skin or a failed preview.
int Usage() {
  std::cerr << "usage: downloader-skin check SKIN_FOLDER|SKIN.zip\n"
               "       downloader-skin preview SKIN_FOLDER|SKIN.zip LANGUAGE_INDEX OUTPUT_FOLDER\n";
  return 2;
}

// The order of the members matters: they are destroyed in reverse, so the archive goes before the
// bytes it reads.
struct OpenSkin {
  std::vector<uint8_t> bytes;  // the archive reads from these
  std::unique_ptr<toolkit::Archive> archive;
};

bool Open(const std::string& path, OpenSkin* skin) {
  std::string error;
  auto bytes = branding::ReadSkinPackage(path, &error);
  if (!bytes) {
    std::cerr << "downloader-skin: " << error << "\n";
    return false;
  }
  // The bytes move to their final place before the archive is opened on them; moving them in
  // afterwards would leave the archive built on a buffer that is not the one kept.
  skin->bytes = std::move(*bytes);
  skin->archive = toolkit::Archive::Open(skin->bytes, &error);
  if (!skin->archive) {
    std::cerr << path << ": not a readable ZIP archive: " << error << "\n";
    return false;
  }
  return true;
}

int Check(const std::string& path) {
  OpenSkin skin;
  // A skin that cannot be opened counts as one problem, so standard output still ends with a count
  // while the reason goes to standard error.
  if (!Open(path, &skin)) {
    std::cout << "1 problem\n";
    return 1;
  }
  const auto problems = branding::CheckSkin(*skin.archive);
  // Warnings are printed after the problems and never change the status:
  // a skin may show one language on purpose.
  const auto warnings = branding::CheckSkinWarnings(*skin.archive, branding::OriginalProductNames());
  for (const auto& problem : problems) std::cout << problem.ToString() << "\n";
  for (const auto& warning : warnings) std::cout << warning.ToString() << "\n";
  for (const std::string& line : branding::DescribeCarriedSettings(*skin.archive)) std::cout << line << "\n";
  // Two problems and one warning give "2 problem(s) and 1 warning(s)"; a warning alone gives "no
  // problems, 1 warning(s)".
  std::string summary = problems.empty() ? std::string("no problems") : std::to_string(problems.size()) + " problem(s)";
  if (!warnings.empty()) summary += (problems.empty() ? ", " : " and ") + std::to_string(warnings.size()) + " warning(s)";
  std::cout << summary << " in " << path << "\n";
  return problems.empty() ? 0 : 1;
}

// The product's window title the skin configures, which the boxes take.
std::string WindowTitleOf(const toolkit::Archive& archive) {
  // Gives an empty title when the configuration layout cannot be loaded.
  const auto configuration = toolkit::LoadWindow(archive, "configure\\configure.xml");
  return configuration ? ReadMakerIdentity(configuration->NamedTexts()).window_title : std::string();
}

// The version the skin configures, which its texts name as "{version}".
std::string VersionOf(const toolkit::Archive& archive) {
  const auto configuration = toolkit::LoadWindow(archive, "configure\\configure.xml");
  if (!configuration) return {};
  const auto texts = configuration->NamedTexts();
  const auto it = texts.find("Software_version");
  return it == texts.end() ? std::string() : it->second;
}

// Draws one skin in one language. It loads the main window once and takes it through its states,
// saving a picture of each. The archive is held by reference and must outlive the object.
class Previewer {
 public:
  Previewer(const toolkit::Archive& archive, int language, std::string out)
      : archive_(archive), language_(language), out_(std::move(out)) {
    language_tree_ = toolkit::LoadFragment(archive_, std::string("language\\") + ui::LanguageAt(language).file);
    // Set before Run, because the texts filled there may name the version.
    ui::SetConfiguredVersion(VersionOf(archive_));
  }

  // Only a main window that cannot be loaded ends the run early. Any later failure makes the
  // result false but lets the remaining pictures be drawn. The states build on each other: each
  // step changes only the selections that differ from the picture before.
  bool Run() {
    bool ok = true;
    auto main_window = OpenWindow("InstallMainWnd.xml");
    if (!main_window) return false;
    ApplyInstallPage(*main_window);
    main_window->Resize(650, 560);
    Select(*main_window, "main_tablayout", 0);
    Select(*main_window, "page_layout", 0);
    // Item 1 of set_layout is saved as "setting" and item 0 as "licence".
    Select(*main_window, "set_layout", 1);
    ShowFailure(*main_window, false);
    ok &= Save(*main_window, "setting");
    Select(*main_window, "set_layout", 0);
    ok &= Save(*main_window, "licence");

    Select(*main_window, "page_layout", 1);
    Select(*main_window, "set_layout", 1);
    ShowFailure(*main_window, false);
    ok &= Save(*main_window, "finished");
    // The same page as "finished", with only the failure controls switched.
    ShowFailure(*main_window, true);
    ok &= Save(*main_window, "failed");

    Select(*main_window, "main_tablayout", 1);
    ok &= RenderCarouselFrame(*main_window);
    ok &= Save(*main_window, "running");

    for (int kind = 0; kind < kMessageBoxKinds; ++kind) {
      // Each kind gets a fresh box, and one that cannot be created is reported and skipped.
      MessageBoxWnd box(kind, language_, WindowTitleOf(archive_));
      std::string error;
      if (!box.Create(archive_, &error)) {
        std::cerr << "downloader-skin: message box " << kind << ": " << error << "\n";
        ok = false;
        continue;
      }
      // Only a headless host can save a PNG; with another host the cast gives null and the picture
      // counts as failed.
      auto* host = dynamic_cast<toolkit::HeadlessHost*>(box.host());
      ok &= host && Save(*host, "message_" + std::to_string(kind));
    }
    return ok;
  }

 private:
  std::unique_ptr<toolkit::HeadlessHost> OpenWindow(const char* layout) {
    toolkit::LayoutError error;
    auto window = toolkit::LoadWindow(archive_, layout, &error);
    if (!window) {
      std::cerr << "downloader-skin: " << error.ToString() << "\n";
      return nullptr;
    }
    return std::make_unique<toolkit::HeadlessHost>(std::move(window));
  }

  // Like the two setters after it, does nothing when the skin lacks the control, so an incomplete
  // skin can still be previewed.
  static void Select(toolkit::WindowHost& host, const char* name, int item) {
    if (toolkit::Control* c = host.FindControl(name)) c->SelectItem(item, false);
  }
  static void SetText(toolkit::WindowHost& host, const std::string& name, const std::string& text) {
    if (toolkit::Control* c = host.FindControl(name)) c->SetText(text);
  }
  static void SetVisible(toolkit::WindowHost& host, const char* name, bool visible) {
    if (toolkit::Control* c = host.FindControl(name)) c->SetVisible(visible);
  }

  // Looks for the page in the language file, then for the key in the page. A missing file, page or
  // key gives "".
  std::string Text(const char* key, const char* page_name = "install_page") const {
    const toolkit::Control* page = language_tree_ ? language_tree_->Find(page_name) : nullptr;
    const toolkit::Control* label = page ? page->Find(key) : nullptr;
    return label ? ui::FillTextValues(label->Text()) : std::string();
  }

  // The language index is part of the name, so "setting" in language 2 becomes setting_2.png and
  // previews of several languages can share a folder.
  bool Save(toolkit::HeadlessHost& host, const std::string& what) {
    const std::string path = out_ + "/" + what + "_" + std::to_string(language_) + ".png";
    if (host.SavePng(path)) return true;
    std::cerr << "downloader-skin: cannot write " << path << "\n";
    return false;
  }

  // The main window's texts in the language, as the language switch sets them.
  void ApplyInstallPage(toolkit::HeadlessHost& host) {
    const toolkit::Control* page = language_tree_ ? language_tree_->Find("install_page") : nullptr;
    if (page) {
      // A text's name in the language file is also the name of the window's control that takes it.
      for (const auto& child : page->children()) SetText(host, child->name(), ui::FillTextValues(child->Text()));
    }
    if (const toolkit::Control* licence = host.FindControl(ui::LanguageAt(language_).licence_control)) {
      SetText(host, "license_text", ui::FillTextValues(licence->Text()));
      // The panel is as high as the licence's text, as the program makes it.
      toolkit::Control* text = host.FindControl("license_text");
      toolkit::Control* panel = host.FindControl("license_text_layout");
      // The text wraps, so its height can be worked out only for a known width.
      if (text && panel && text->FixedWidth() > 0) {
        panel->SetFixedHeight(toolkit::TextHeightAt(host.window(), *text, text->FixedWidth()));
      }
    }
    // The loop above has put the bare patterns into these controls; this must come after it to
    // replace them with patterns filled with sample values.
    SetText(host, "space_free", platform::FormatNumber(Text("space_free"), kSampleFreeGigabytes));
    SetText(host, "space_need", platform::FormatText(Text("space_need"), "1.2 GB"));
    SetText(host, "install_label", platform::FormatNumber(Text("install_label"), kSampleProgress));
    if (toolkit::Control* progress = host.FindControl("install_progress")) {
      // The bar takes the same sample as the label above, so both show 42.
      progress->SetValue(static_cast<int>(kSampleProgress));
    }
    SetText(host, "install_file_path_edit", "/opt/Product");
    if (toolkit::Control* combo = host.FindControl("language_combox")) {
      // The entry is made visible before it is selected, in case the layout hides it.
      if (toolkit::Control* item = combo->ItemAt(language_)) item->SetVisible(true);
      combo->SelectItem(language_, false);
    }
  }

  // The finish page, saying the product is installed, or the same page
  // after a failed installation: its button then reads "Try again" and the
  // advice shows, after the reason of a setup that ended with status 5.
  void ShowFailure(toolkit::HeadlessHost& host, bool failed) const {
    // Sets both directions each time, so the same window can go from the finished state to the
    // failed one or back.
    for (const char* name : {"text_fail_retry", "text_fail_advice", "img_warning"}) SetVisible(host, name, failed);
    SetVisible(host, "finish_label", !failed);
    SetText(host, "start_app", Text(failed ? "retry_btn" : "start_app"));
    if (failed) {
      // Builds the advice from two pages: the reason from message_page with "5" as its status,
      // then "{n}", then the advice from install_page. It replaces the plain advice set by
      // ApplyInstallPage.
      SetText(host, "text_fail_advice",
              platform::FormatText(Text("SetupFailDesText", "message_page"), "5") + "{n}" + Text("text_fail_advice"));
    }
  }

  bool RenderCarouselFrame(toolkit::HeadlessHost& host) {
    toolkit::Control* image_play = host.FindControl("image_play");
    if (!image_play) {
      std::cerr << "downloader-skin: the install page has no image_play control\n";
      return false;
    }
    std::vector<toolkit::Control*> dots;
    // Dots are numbered from 1, and missing ones are skipped, so a place in the list need not
    // match the number in the name.
    for (int i = 1; i <= ImageCarousel::kMaxImages; ++i) {
      if (toolkit::Control* dot = host.FindControl("image_play_option" + std::to_string(i))) dots.push_back(dot);
    }
    int images = 0;
    // Counts up from 1.png and stops at the first gap: with 1, 2 and 4 present, the result is 2.
    while (images < ImageCarousel::kMaxImages &&
           archive_.Contains("skin/anima/" + std::to_string(images + 1) + ".png")) {
      ++images;
    }
    std::vector<std::string> main_texts;
    std::vector<std::string> extra_texts;
    for (int i = 1; i <= ImageCarousel::kMaxImages; ++i) {
      // A missing text adds "", so text i stays at position i - 1.
      main_texts.push_back(Text(("anima_text_" + std::to_string(i)).c_str()));
    }
    ImageCarousel carousel(*image_play, host, images, dots);
    ImageCarousel::TextStyle style;
    style.font_family = ui::LanguageAt(language_).carousel_font;
    carousel.Render(main_texts, extra_texts, style);
    // The carousel object ends with this function, before Run saves the window; what the control
    // keeps is the image name.
    image_play->SetBkImage("FirstFrame");
    return true;
  }

  const toolkit::Archive& archive_;
  int language_;
  std::string out_;
  // Null when the language file cannot be loaded; the users of the tree check for that.
  std::unique_ptr<toolkit::Control> language_tree_;
};

int Preview(const std::string& path, const std::string& language_text, const std::string& out) {
  char* end = nullptr;
  const long language = std::strtol(language_text.c_str(), &end, 10);
  // strtol stops at the first character that is no digit, so "3x" leaves *end at "x" and is
  // refused. A number too big for long is clamped to its limit and fails the range test.
  if (language_text.empty() || *end || language < 0 || language >= ui::kLanguageCount) {
    std::cerr << "downloader-skin: the language index must be 0 to " << ui::kLanguageCount - 1 << "\n";
    return 2;
  }
  OpenSkin skin;
  if (!Open(path, &skin)) return 1;
  std::error_code ec;
  // With `ec` this does not throw; if the folder cannot be made, Save reports the files it cannot
  // write.
  std::filesystem::create_directories(out, ec);
  // Declared after `skin`, so it is destroyed before the archive it refers to.
  Previewer previewer(*skin.archive, static_cast<int>(language), out);
  return previewer.Run() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The number of arguments must match exactly; anything else prints the usage.
  if (args.size() == 2 && args[0] == "check") return Check(args[1]);
  if (args.size() == 4 && args[0] == "preview") return Preview(args[1], args[2], args[3]);
  return Usage();
}
