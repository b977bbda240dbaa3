// Renders what a user sees of the shipped skin in one language: the setting
// page with its settings panel open, the licence panel, and a message box.
//
//   skin-preview LANGUAGE_INDEX OUTPUT_FOLDER
//
// writes setting_<n>.png, licence_<n>.png and message_<n>.png.
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/safe_format.h"
#include "toolkit/headless_host.h"
#include "toolkit/layout_parser.h"
#include "toolkit/skin_package.h"
#include "ui/language_table.h"

namespace {

// Builds the windows from the skin package in headless hosts, fills them with one language's texts
// and fixed sample values, and saves them as pictures. One main window serves two pictures: its
// texts are set once, then set_layout is switched between the saves. The message box is a second,
// separate host. The free space shown is this constant, so it does not depend on the disk of the
// machine that runs the tool.
constexpr double kSampleFreeGigabytes = 95.34;

// Returns null after printing the layout error, and main then exits with 1. The skin package is
// dereferenced here, so main has to check that it exists before the first call.
std::unique_ptr<toolkit::HeadlessHost> Open(const char* layout) {
  toolkit::LayoutError error;
  auto window = toolkit::LoadWindow(*toolkit::SkinPackage(), layout, &error);
  if (!window) {
    std::cerr << "skin-preview: " << error.ToString() << "\n";
    return nullptr;
  }
  return std::make_unique<toolkit::HeadlessHost>(std::move(window));
}

// A name the window does not have is skipped, so a language file may hold texts for controls that
// are absent from this layout.
void SetText(toolkit::WindowHost& host, const char* name, const std::string& text) {
  if (toolkit::Control* c = host.FindControl(name)) c->SetText(text);
}

// The main window's texts in a language, as the language switch sets them.
void ApplyInstallPage(toolkit::WindowHost& host, int index) {
  const ui::Language& language = ui::LanguageAt(index);
  auto tree = toolkit::LoadFragment(*toolkit::SkinPackage(), std::string("language\\") + language.file);
  const toolkit::Control* page = tree ? tree->Find("install_page") : nullptr;
  // Copies each text of the language's install_page to the control of the same name in the window.
  // If the fragment does not load, the window keeps the texts of its layout.
  if (page) {
    for (const auto& child : page->children()) SetText(host, child->name().c_str(), child->Text());
  }
  // The licence text is looked up in the window itself, not in the language fragment: each
  // language names the control that holds its text.
  if (const toolkit::Control* licence = host.FindControl(language.licence_control)) {
    SetText(host, "license_text", licence->Text());
  }
  // The two space lines are format strings that need a value. They are set after the copy above,
  // so the finished text replaces whatever the copy left in these controls.
  const std::string free_format = ui::GetLanguageText("install_page", "space_free", index);
  SetText(host, "space_free", platform::FormatNumber(free_format, kSampleFreeGigabytes));
  const std::string need_format = ui::GetLanguageText("install_page", "space_need", index);
  SetText(host, "space_need", platform::FormatText(need_format, "1.2 GB"));
  SetText(host, "install_file_path_edit", "/opt/Veltra");
  // The failure page's parts are hidden until an installation fails.
  for (const char* name : {"text_fail_retry", "text_fail_advice", "img_warning"}) {
    if (toolkit::Control* c = host.FindControl(name)) c->SetVisible(false);
  }
  if (toolkit::Control* combo = host.FindControl("language_combox")) {
    if (toolkit::Control* item = combo->ItemAt(index)) item->SetVisible(true);
    combo->SelectItem(index, false);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: skin-preview LANGUAGE_INDEX OUTPUT_FOLDER\n";
    return 2;
  }
  const int index = std::atoi(argv[1]);
  const std::string out = argv[2];
  // Valid indexes run from 0 to kLanguageCount - 1. The test precedes all use of the index and of
  // the package, which the functions above take for granted.
  if (index < 0 || index >= ui::kLanguageCount || !toolkit::SkinPackage()) {
    std::cerr << "skin-preview: no such language or no skin package\n";
    return 2;
  }
  const std::string suffix = std::to_string(index) + ".png";
  bool ok = true;

  auto main_window = Open("InstallMainWnd.xml");
  if (!main_window) return 1;
  ApplyInstallPage(*main_window, index);
  main_window->Resize(650, 560);
  // Item 1 is the setting page and item 0 the licence panel; the selection must be made before
  // each save, as SavePng draws the current state.
  main_window->FindControl("set_layout")->SelectItem(1);
  // &= records a failure without stopping, so the remaining pictures are still attempted and the
  // exit status becomes 1 at the end.
  ok &= main_window->SavePng(out + "/setting_" + suffix);
  main_window->FindControl("set_layout")->SelectItem(0);
  ok &= main_window->SavePng(out + "/licence_" + suffix);

  auto box = Open("MessageBox.xml");
  if (!box) return 1;
  box->FindControl("iconimage")->SetBkImage("skin\\message_exclamation.png");
  // Leaves btn_yes as the one answer of the two, labelled with the OK text below.
  box->FindControl("btn_no")->SetVisible(false);
  SetText(*box, "btn_yes", ui::GetLanguageText("message_page", "OkButtonText", index));
  SetText(*box, "msg_describe", ui::GetLanguageText("message_page", "NoEnoughSpaceDesText", index));
  ok &= box->SavePng(out + "/message_" + suffix);

  if (!ok) std::cerr << "skin-preview: cannot write into " << out << "\n";
  return ok ? 0 : 1;
}
