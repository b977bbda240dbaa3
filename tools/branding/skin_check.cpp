/*
 * Judges a skin package in two passes that share the helpers at the top. Checker reports what is
 * broken in layouts, images, language texts, licence controls, accessible names and the
 * configuration, and CheckSkin adds the findings on carried settings. WarningChecker looks for
 * content that loads but is probably not meant, and passes over entries it cannot read or parse,
 * since the first pass reports those. It compares texts with a list of former names whose first
 * item must be the product's name, the order OriginalProductNames gives. Both classes collect into
 * a list that Run hands over at the end.
 */
#include "branding/skin_check.h"

#include <tinyxml2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <string_view>

#include "CConfigure/maker_identity.h"
#include "branding/carried_settings.h"
#include "platform/folders.h"
#include "platform/safe_format.h"
#include "platform/text.h"
#include "toolkit/archive.h"
#include "toolkit/image.h"
#include "toolkit/accessibility.h"
#include "toolkit/layout_parser.h"
#include "toolkit/skin_package.h"
#include "ui/CAlientWnd.h"
#include "ui/MessageBoxWnd.h"
#include "ui/language_table.h"

namespace branding {

namespace {

// An image reference of a layout: a plain file name, or attributes naming
// the file, the part cut from it and how it is placed.
struct ImageReference {
  std::string file;
  std::string source;
  bool placed = false;  // "corner" or "dest": not drawn over the whole control
};

// Without an equals sign the whole reference is the file name. Otherwise only the attributes used
// here are kept; a reference with none called "file" leaves `file` empty, which
// CheckImageReference reports.
ImageReference ParseImageReference(std::string_view reference) {
  ImageReference ref;
  if (reference.find('=') == std::string_view::npos) {
    ref.file = std::string(reference);
    return ref;
  }
  for (const auto& attribute : toolkit::ParseAttributeList(reference)) {
    if (attribute.first == "file") ref.file = attribute.second;
    if (attribute.first == "source") ref.source = attribute.second;
    if (attribute.first == "corner" || attribute.first == "dest") ref.placed = true;
  }
  return ref;
}


constexpr const char* kConfiguration = "configure/configure.xml";

// The maker of the skin built into the tools: the folder its products
// install under, and the maker its registry key names (SOFTWARE\\<maker>\\...).
std::vector<std::string> OriginalMakerNames() {
  const MakerIdentity original;
  std::vector<std::string> names{original.install_folder_name};
  const std::string& key = original.registry_key;
  const size_t first = key.find('\\');
  // The test for npos matters: npos + 1 wraps to 0, and the search would start again at the front
  // of the key.
  const size_t second = first == std::string::npos ? first : key.find('\\', first + 1);
  // For "SOFTWARE\Acme\Tool" the backslashes are at 8 and 13, so the maker is the 4 characters
  // from 9, "Acme". A key with fewer than two backslashes, or nothing between them, adds no name.
  if (second != std::string::npos && second > first + 1) {
    std::string maker = key.substr(first + 1, second - first - 1);
    if (maker != names.front()) names.push_back(std::move(maker));
  }
  return names;
}
constexpr const char* kLicenceLayout = "License.xml";
constexpr const char* kLanguageCombo = "language_combox";
constexpr std::string_view kUnfilledTemplate = "#@!";
// CheckAccessibleNames builds the boxes of kinds 0 to 12. A kind added to the program is checked
// only once this number grows with it.
constexpr int kMessageBoxKinds = 13;

// Labels that the install_page of a language file must hold. CheckPage compares the names exactly,
// case included.
constexpr std::array kInstallKeys = {
    "select_language_text", "install_btn",      "install_setting",   "license_link",     "browser_btn",
    "space_need",           "space_free",       "install_label",     "install_path_text", "install_minbtn",
    "install_closebtn",     "finish_label",     "start_app",         "agree_improvement", "extra_text",
    "text_fail_retry",      "retry_btn",        "text_fail_advice",  "anima_text_1",     "anima_text_2",
    "anima_text_3",         "anima_text_4",     "anima_text_5",      "download_label",   "verify_label"};
// The same for message_page. These spellings must match the labels in the language files letter
// for letter.
constexpr std::array kMessageKeys = {
    "ClickShortcutToLaunchText", "FinshDesText",           "FinshQueText",          "ReplaceDesText",
    "ReplaceQueText",            "CancelDesText",          "CancelQueText",         "AppExistDesText",
    "AppExistQueText",           "PathErrorDesText",       "PathErrorQueText",      "YesText",
    "NoText",                    "ReplaceText",            "CancelText",            "InstallRunTimeOutDesText",
    "InstallRunTimeOutQueText",  "MD5FailDesText",         "MD5FailQueText",        "UrlFailDexText",
    "UrlFailQueText",            "InternetFailDesText",    "InternetFailQueText",   "InternetTimeoutDesText",
    "InternetTimeoutQueText",    "ConfirmText",            "NoEnoughSpaceDesText",  "OkButtonText",
    "DownloadFailDesText",       "DownloadFailQueText",    "SetupFailDesText",      "SetupStartFailDesText",
    "FolderFailDesText"};

// The configuration labels the program reads; the numeric ones are read as
// numbers, the path ones become folder and file names.
constexpr std::array kNumberLabels = {"Downloader_id", "Software_id", "Site_id", "Language_id",
                                      "Gif_duration",  "NeedStart_flag", "admin_flag"};
constexpr std::array kPathLabels = {"Software_name", "Software_version", "Process_name"};
constexpr std::array kTextLabels = {"Download_url", "Extra_download_url", "Md5", "Filesize", "ProductSize"};

// Visits the element, then its children, then its next siblings, which is document order. A null
// start visits nothing. The visitor cannot stop the walk, so callers that want the first match
// must remember it themselves.
void Walk(const tinyxml2::XMLElement* e, const std::function<void(const tinyxml2::XMLElement&)>& visit) {
  for (; e; e = e->NextSiblingElement()) {
    visit(*e);
    Walk(e->FirstChildElement(), visit);
  }
}

// Expects a name that has been through NormaliseName, because the comparisons are exact. Language
// and configuration files are XML too, but hold labels rather than windows.
bool IsLayoutEntry(const std::string& lookup) {
  return lookup.size() >= 4 && lookup.substr(lookup.size() - 4) == ".xml" && !lookup.starts_with("language/") &&
         !lookup.starts_with("configure/");
}

// Good for one run: Run moves the problems out, and the image cache, refusals and licence marks
// belong to the package given at construction.
class Checker {
 public:
  explicit Checker(const toolkit::Archive& package) : package_(package) {}

  std::vector<SkinProblem> Run() {
    for (const std::string& name : package_.EntryNames()) {
      const std::string lookup = toolkit::Archive::NormaliseName(name);
      if (lookup.size() < 4 || lookup.substr(lookup.size() - 4) != ".xml") continue;
      if (lookup.starts_with("language/") || lookup.starts_with("configure/")) continue;
      CheckLayout(name);
    }
    CheckLanguages();
    CheckAccessibleNames();
    CheckConfiguration();
    // Only known after the layouts have been walked, since CheckCombo sets the flag. The combo may
    // be in any layout; InstallSetting.xml is merely where its absence is reported.
    if (!combo_seen_) Report("InstallSetting.xml", 0, std::string("no ") + kLanguageCombo + " combo in any layout");
    return std::move(problems_);
  }

 private:
  void Report(const std::string& file, int line, std::string message) {
    problems_.push_back({file, line, std::move(message)});
  }

  // Parses an entry for its line numbers; null after a reported problem.
  std::unique_ptr<tinyxml2::XMLDocument> Parse(const std::string& entry) {
    auto text = package_.Read(entry);
    if (!text) {
      Report(entry, 0, "missing from the package");
      return nullptr;
    }
    auto doc = std::make_unique<tinyxml2::XMLDocument>();
    // A document that parses but has no root element is refused as well, so callers may use
    // RootElement() without a null test.
    if (doc->Parse(text->data(), text->size()) != tinyxml2::XML_SUCCESS || !doc->RootElement()) {
      Report(entry, doc->ErrorLineNum(), std::string("not well-formed XML: ") + doc->ErrorName());
      return nullptr;
    }
    return doc;
  }

  void CheckLayout(const std::string& entry) {
    auto doc = Parse(entry);
    if (!doc) return;
    // Only a Window root is put through the real loader. Other XML, such as the parts a window
    // includes, gets the attribute walk below and nothing more.
    if (platform::EqualsNoCase(doc->RootElement()->Name(), "Window")) {
      toolkit::LayoutError error;
      if (!toolkit::LoadWindow(package_, entry, &error)) {
        // The loader's error may name another entry than the one being checked; the problem is
        // then filed under that entry.
        Report(error.entry.empty() ? entry : error.entry, error.line, error.message);
      }
    }
    // Runs even when the window did not load, so that its image and combo problems appear in the
    // same report.
    Walk(doc->RootElement(), [&](const tinyxml2::XMLElement& e) {
      for (const tinyxml2::XMLAttribute* a = e.FirstAttribute(); a; a = a->Next()) {
        const std::string attribute = platform::ToLowerAscii(a->Name());
        // Takes attributes such as "bkimage" by their ending. The length test leaves out one
        // called just "image", and an empty value means that no image is set.
        if (attribute.size() > 5 && attribute.ends_with("image") && *a->Value()) {
          CheckImageReference(entry, e.GetLineNum(), a->Value());
        }
      }
      if (const char* name = e.Attribute("name"); name && std::string_view(name) == kLanguageCombo) {
        CheckCombo(entry, e);
      }
    });
  }

  void CheckImageReference(const std::string& entry, int line, std::string_view reference) {
    const ImageReference ref = ParseImageReference(reference);
    const std::string& file = ref.file;
    const std::string& source = ref.source;
    if (file.empty()) {
      Report(entry, line, "image reference without a file: " + std::string(reference));
      return;
    }
    // Must come before the search in refusals_, because LoadImage is what fills that map.
    const toolkit::Image* image = LoadImage(file);
    if (!image) {
      const auto refused = refusals_.find(toolkit::Archive::NormaliseName(file));
      // The refusal is tested first because a refused image is in the package too, and would
      // otherwise be reported as one that cannot be decoded.
      Report(entry, line,
             refused != refusals_.end() ? "image " + file + " " + refused->second
             : package_.Contains(file)  ? "image " + file + " cannot be decoded"
                                        : "image " + file + " is missing");
      return;
    }
    if (source.empty()) return;
    int l = 0, t = 0, r = 0, b = 0;
    char tail = 0;
    // The trailing %c catches leftovers: "0,0,10,10" converts 4 items, while "0,0,10,10,5"
    // converts 5 and "0,0,10" only 3, and both of those are reported.
    if (std::sscanf(source.c_str(), "%d,%d,%d,%d%c", &l, &t, &r, &b, &tail) != 4) {
      Report(entry, line, "source rectangle of " + file + " is not four numbers: " + source);
    } else if (l < 0 || t < 0 || r <= l || b <= t || r > image->width() || b > image->height()) {
      // Right and bottom are exclusive edges. For a 100x20 image "0,0,100,20" is the whole image
      // and passes, while "0,0,101,20" lies outside.
      Report(entry, line,
             "source rectangle " + source + " lies outside " + file + " (" + std::to_string(image->width()) + "x" +
                 std::to_string(image->height()) + ")");
    }
  }

  // Decodes an image once per normalised name, however many controls use it. The pointer stays
  // valid while the Checker lives, because inserting into a std::map does not move its elements.
  const toolkit::Image* LoadImage(const std::string& file) {
    const std::string key = toolkit::Archive::NormaliseName(file);
    auto it = images_.find(key);
    if (it == images_.end()) {
      auto bytes = package_.Read(file);
      // An image whose header names a size beyond the bound is refused
      // before its pixels are decoded.
      std::string refusal;
      // A missing or undecodable file is stored as an empty image, so a failure is remembered too
      // and the file is not read again.
      it = images_.emplace(key, bytes ? toolkit::Image::Decode(*bytes, &refusal) : toolkit::Image()).first;
      if (!refusal.empty()) refusals_.emplace(key, refusal);
    }
    return it->second.empty() ? nullptr : &it->second;
  }

  void CheckCombo(const std::string& entry, const tinyxml2::XMLElement& combo) {
    combo_seen_ = true;
    int items = 0;
    int visible = 0;
    // Child elements count as items whatever their tag, hidden ones included, because the count is
    // compared with the number of languages.
    for (auto* item = combo.FirstChildElement(); item; item = item->NextSiblingElement()) {
      ++items;
      const char* shown = item->Attribute("visible");
      // An item is shown unless its attribute says "false" in any letter case; without the
      // attribute it is shown.
      if (!shown || !platform::EqualsNoCase(shown, "false")) ++visible;
    }
    if (items != ui::kLanguageCount) {
      Report(entry, combo.GetLineNum(),
             "the language combo has " + std::to_string(items) + " items; it needs one per language (" +
                 std::to_string(ui::kLanguageCount) + ")");
    }
    if (visible == 0) Report(entry, combo.GetLineNum(), "the language combo shows no language");
  }

  void CheckLanguages() {
    // Null when the licence layout is missing or malformed, which Parse has reported. The language
    // files are still checked then, without their licence controls.
    auto licence = Parse(kLicenceLayout);
    for (int index = 0; index < ui::kLanguageCount; ++index) {
      const ui::Language& language = ui::LanguageAt(index);
      const std::string entry = std::string("language/") + language.file;
      if (!package_.Contains(entry)) {
        Report(entry, 0, "missing from the package");
        // Parse would report the missing file a second time. The language's licence control is
        // skipped along with it.
        continue;
      }
      if (auto doc = Parse(entry)) {
        CheckPage(entry, *doc, "install_page", kInstallKeys);
        CheckPage(entry, *doc, "message_page", kMessageKeys);
      }
      // A language without its own licence keeps the one shown, which starts
      // as the first language's; only that one must exist.
      if (licence) CheckLicence(*licence, language.licence_control, index == 0);
    }
  }

  // Controls a screen reader would find without a name in some language:
  // each window is filled as the program fills it (the main window's texts,
  // every message box kind, the waiting window), then every shown control
  // that needs a name must have one.
  void CheckAccessibleNames() {
    // Keyed by layout and control, with the language files that leave the control unnamed. A gap
    // found in ten languages thus becomes one problem, not ten.
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> unnamed;
    auto note = [&](const char* layout, const toolkit::Control& root, const std::string& language_file) {
      for (const toolkit::Control* c : toolkit::UnnamedControls(root)) {
        if (c->kind() == toolkit::ControlKind::Combo || !ShownInLayout(*c)) continue;  // a combo: its item's name
        // A control without a name of its own is listed by its type in angle brackets, so unnamed
        // controls of one type in one layout share an entry.
        auto& languages = unnamed[{layout, c->name().empty() ? "<" + c->type() + ">" : c->name()}];
        // Message box kinds may share a layout, so the same control can come up again for the same
        // language. It must not be counted twice.
        if (std::find(languages.begin(), languages.end(), language_file) == languages.end()) {
          languages.push_back(language_file);
        }
      }
    };
    for (int index = 0; index < ui::kLanguageCount; ++index) {
      const std::string file = ui::LanguageAt(index).file;
      auto texts = toolkit::LoadFragment(package_, "language\\" + file);
      if (!texts) continue;  // reported with the languages
      const toolkit::Control* page = texts->Find("install_page");
      // The windows are loaded anew for each language. A text left over from the language before
      // would hide a gap in this one.
      if (auto main_window = toolkit::LoadWindow(package_, "InstallMainWnd.xml")) {
        if (page) {
          for (const auto& item : page->children()) {
            // Page items and controls are matched by name; an item with no control of that name in
            // the main window is passed over.
            if (toolkit::Control* target = main_window->FindControl(item->name())) target->SetText(item->Text());
          }
        }
        // Has to run before note(), which looks for controls that are still without a name.
        ui::ApplyAccessibleNames(*main_window, *texts);
        note("InstallMainWnd.xml", *main_window->root(), file);
      }
      if (auto waiting = toolkit::LoadWindow(package_, CAlientWnd::kLayoutFile)) {
        ui::ApplyAccessibleNames(*waiting, *texts);
        note(CAlientWnd::kLayoutFile, *waiting->root(), file);
      }
      for (int kind = 0; kind < kMessageBoxKinds; ++kind) {
        MessageBoxWnd box(kind, index, "");
        // A box that cannot be created is passed over here; CheckLayout has already tried to load
        // the layouts in the package.
        if (box.Create(package_, nullptr)) note(MessageBoxWnd::LayoutFor(kind), *box.host()->window().root(), file);
      }
    }
    for (const auto& [where, languages] : unnamed) {
      std::string message = "control \"" + where.second + "\" has no name for screen readers in " + languages.front();
      // The first language is named and the rest are counted: three languages read as the first
      // file "and 2 other language(s)".
      if (languages.size() > 1) message += " and " + std::to_string(languages.size() - 1) + " other language(s)";
      message += ": give it a text, an accname attribute or a Label of that name in the language files' " +
                 std::string(ui::kAccessibleNamesPage);
      Report(where.first, 0, std::move(message));
    }
  }

  // Whether the layout shows the control at all (pages of tab layouts count
  // as shown: the program switches to them).
  static bool ShownInLayout(const toolkit::Control& c) {
    // A control inside a hidden container is not shown, so the parents are tested up to the root.
    for (const toolkit::Control* p = &c; p; p = p->parent()) {
      if (!p->IsVisible()) return false;
    }
    return true;
  }

  static const tinyxml2::XMLElement* FindNamed(const tinyxml2::XMLElement* root, std::string_view name) {
    const tinyxml2::XMLElement* found = nullptr;
    Walk(root, [&](const tinyxml2::XMLElement& e) {
      const char* n = e.Attribute("name");
      // Walk goes on after a match, so the test of `found` keeps the first element in document
      // order. Null means that no element has the name.
      if (!found && n && name == n) found = &e;
    });
    return found;
  }

  template <size_t N>
  void CheckPage(const std::string& entry, const tinyxml2::XMLDocument& doc, std::string_view page_name,
                 const std::array<const char*, N>& keys) {
    const tinyxml2::XMLElement* page = FindNamed(doc.RootElement(), page_name);
    if (!page) {
      Report(entry, 0, "no " + std::string(page_name));
      return;
    }
    // Holds only the page's direct children, and emplace keeps the first of two labels with the
    // same name.
    std::map<std::string, const tinyxml2::XMLElement*, std::less<>> labels;
    for (auto* e = page->FirstChildElement(); e; e = e->NextSiblingElement()) {
      if (const char* name = e->Attribute("name")) labels.emplace(name, e);
    }
    for (const char* key : keys) {
      auto it = labels.find(key);
      if (it == labels.end()) {
        Report(entry, page->GetLineNum(), std::string(page_name) + " lacks " + key);
        continue;
      }
      const tinyxml2::XMLElement& label = *it->second;
      const std::string text = label.Attribute("text") ? label.Attribute("text") : "";
      const int line = label.GetLineNum();
      if (text.empty()) Report(entry, line, std::string(key) + " is empty");
      if (text.find(kUnfilledTemplate) != std::string::npos) {
        Report(entry, line, std::string(key) + " holds an unfilled \"#@!\" template");
      }
      // The placeholders must fit the values the program formats into the text, so each key has
      // its expected shape. An install_label with one %.1f passes; with %s, or with two numbers,
      // it is reported.
      const platform::FormatShape shape = platform::InspectFormat(text);
      const std::string_view k = key;
      if (k == "install_label" || k == "download_label" || k == "verify_label" || k == "space_free") {
        if (shape.number != 1 || shape.text != 0 || shape.other != 0) {
          Report(entry, line, std::string(key) + " needs exactly one number placeholder such as %.1f");
        }
      } else if (k == "space_need" || k == "SetupFailDesText") {
        if (shape.text != 1 || shape.number != 0 || shape.other != 0) {
          Report(entry, line, std::string(key) + " needs exactly one %s placeholder");
        }
      } else if (shape.number + shape.text + shape.other != 0) {
        Report(entry, line, std::string(key) + " holds a placeholder; write a percent sign as %%");
      }
    }
  }

  void CheckLicence(const tinyxml2::XMLDocument& licence, const char* control, bool required) {
    // Languages may share a control, which is then checked once. The first language comes first in
    // the loop, so a missing required control is reported before another language can mark it as
    // seen.
    if (!control || checked_licences_.count(control)) return;
    checked_licences_[control] = true;
    const tinyxml2::XMLElement* e = FindNamed(licence.RootElement(), control);
    if (!e) {
      // A control missing for a later language is no problem, but one that exists must have a
      // filled text whichever language uses it.
      if (required) Report(kLicenceLayout, 0, std::string("no licence control ") + control);
    } else if (!e->Attribute("text") || !*e->Attribute("text")) {
      Report(kLicenceLayout, e->GetLineNum(), std::string("licence control ") + control + " has no text");
    } else if (std::string_view(e->Attribute("text")).find(kUnfilledTemplate) != std::string_view::npos) {
      Report(kLicenceLayout, e->GetLineNum(), std::string(control) + " holds an unfilled \"#@!\" template");
    }
  }

  void CheckConfiguration() {
    auto doc = Parse(kConfiguration);
    if (!doc) return;
    // Labels are collected at any depth, unlike in CheckPage, and the first of two with the same
    // name is the one checked.
    std::map<std::string, const tinyxml2::XMLElement*, std::less<>> labels;
    Walk(doc->RootElement(), [&](const tinyxml2::XMLElement& e) {
      if (const char* name = e.Attribute("name")) labels.emplace(name, &e);
    });
    // Reports a missing label as well as returning null, so the loops below only have to skip it.
    auto find = [&](const char* key) -> const tinyxml2::XMLElement* {
      auto it = labels.find(key);
      if (it != labels.end()) return it->second;
      Report(kConfiguration, 0, std::string("no ") + key + " label");
      return nullptr;
    };
    for (const char* key : kNumberLabels) {
      if (const auto* e = find(key)) {
        const std::string text = e->Attribute("text") ? e->Attribute("text") : "";
        // Nine digits at most keep the number within a 32-bit int: 999999999 fits, while ten
        // digits could go past 2147483647. A sign or a space is refused too.
        const bool digits = !text.empty() && text.size() <= 9 &&
                            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits) Report(kConfiguration, e->GetLineNum(), std::string(key) + " must be a whole number: \"" + text + "\"");
      }
    }
    for (const char* key : kPathLabels) {
      if (const auto* e = find(key)) {
        const std::string text = e->Attribute("text") ? e->Attribute("text") : "";
        // These texts become folder and file names, so separators, wildcards, "." and ".." are
        // refused. The cast keeps UTF-8 bytes out of the control character test: where char is
        // signed they are negative, and would count as below 0x20.
        const bool bad = text.empty() || text == "." || text == ".." || text.find_first_of("/\\:*?\"<>|") != std::string::npos ||
                         std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
        if (bad) {
          Report(kConfiguration, e->GetLineNum(),
                 std::string(key) + " becomes part of a file name and may not be empty or hold a path piece: \"" +
                     text + "\"");
        }
      }
    }
    // Called only for the report of a missing label; an empty text is accepted for these.
    for (const char* key : kTextLabels) find(key);
    // Looks in the map directly, because find() would report a missing label a second time. An
    // empty address passes, and the scheme must be in lower case.
    if (const auto* e = labels.count("Download_url") ? labels.at("Download_url") : nullptr) {
      const std::string url = e->Attribute("text") ? e->Attribute("text") : "";
      if (!url.empty() && !url.starts_with("https://") && !url.starts_with("http://")) {
        Report(kConfiguration, e->GetLineNum(), "Download_url must be an http or https address");
      }
    }
  }

  // Held by reference, so the package must outlive the Checker.
  const toolkit::Archive& package_;
  std::vector<SkinProblem> problems_;
  // Decoded images by normalised name; an empty one marks a file that could not be loaded.
  std::map<std::string, toolkit::Image> images_;
  std::map<std::string, std::string> refusals_;  // images refused for their size, by normalised name
  // Used as a set: a control present here has been checked, whatever came of it.
  std::map<std::string, bool> checked_licences_;
  bool combo_seen_ = false;
};

// Reads what the downloader will do with a skin that passed the check, and
// says where that is probably not what its publisher meant.
class WarningChecker {
 public:
  // Both arguments are kept as references and must outlive the object.
  WarningChecker(const toolkit::Archive& package, const std::vector<std::string>& former_names)
      : package_(package), former_names_(former_names) {}

  std::vector<SkinProblem> Run() {
    // Has to come first: it reads the product name that the comparison below and CheckTexts depend
    // on.
    CheckConfiguration();
    // The original product's own skin names its own maker and product.
    another_product_ = former_names_.empty() ||
                       platform::ToLowerAscii(product_name_) != platform::ToLowerAscii(former_names_.front());
    // The original skin may leave these keys out, since the defaults it falls back on are its own.
    if (another_product_) CheckMakerKeys();
    for (const std::string& name : package_.EntryNames()) {
      const std::string lookup = toolkit::Archive::NormaliseName(name);
      // Language files stay in, because their texts can name another product; only the size and
      // combo checks are limited to layouts.
      if (lookup.size() < 4 || lookup.substr(lookup.size() - 4) != ".xml" || lookup.starts_with("configure/")) continue;
      auto doc = Parse(name);
      if (!doc) continue;
      CheckTexts(name, *doc);
      if (IsLayoutEntry(lookup)) CheckLayout(name, *doc);
    }
    return std::move(warnings_);
  }

 private:
  void Warn(const std::string& file, int line, std::string message) {
    // The last field is true here and left out by Checker, which tells the two kinds of finding
    // apart.
    warnings_.push_back({file, line, "warning: " + std::move(message), true});
  }

  // Entries that do not parse were reported by CheckSkin already.
  std::unique_ptr<tinyxml2::XMLDocument> Parse(const std::string& entry) {
    auto text = package_.Read(entry);
    if (!text) return nullptr;
    auto doc = std::make_unique<tinyxml2::XMLDocument>();
    if (doc->Parse(text->data(), text->size()) != tinyxml2::XML_SUCCESS || !doc->RootElement()) return nullptr;
    return doc;
  }

  // An absent attribute reads as an empty one, so callers test a single case.
  static std::string Attribute(const tinyxml2::XMLElement& e, const char* name) {
    const char* value = e.Attribute(name);
    return value ? value : "";
  }

  void CheckConfiguration() {
    auto doc = Parse(kConfiguration);
    if (!doc) return;
    // The download starts from the first address that is no CDN address
    // ("cdn." or "dl." in it); with none, it cannot start at all.
    int addresses = 0, cdn_addresses = 0, last_line = 0;
    // Counts first, as one warning about the addresses as a whole needs the totals. Two addresses
    // that both hold "cdn." give 2 of 2 and a warning; if one is plain it is 1 of 2, and none is
    // given.
    Walk(doc->RootElement(), [&](const tinyxml2::XMLElement& e) {
      const std::string name = Attribute(e, "name");
      const std::string text = Attribute(e, "text");
      if ((name != "Download_url" && name != "Extra_download_url") || text.empty()) return;
      ++addresses;
      last_line = e.GetLineNum();
      if (text.find("cdn.") != std::string::npos || text.find("dl.") != std::string::npos) ++cdn_addresses;
    });
    if (addresses > 0 && addresses == cdn_addresses) {
      Warn(kConfiguration, last_line,
           "every download address holds \"cdn.\" or \"dl.\": the download never starts from such an address alone");
    }
    Walk(doc->RootElement(), [&](const tinyxml2::XMLElement& e) {
      const std::string name = Attribute(e, "name");
      const std::string text = Attribute(e, "text");
      const int line = e.GetLineNum();
      // Stored before the test for an empty text, so a blank name is taken over too. CheckTexts
      // allows for that.
      if (name == "Software_name") product_name_ = text;
      if (text.empty()) return;
      if (name == "Md5" || name == "Md5_extra") {
        // isxdigit is undefined for negative values, hence the cast to unsigned char.
        const bool hex = text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
                           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                         });
        if (!hex) Warn(kConfiguration, line, name + " is not 32 hexadecimal digits: \"" + text + "\"");
      } else if (name == "Filesize") {
        if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          Warn(kConfiguration, line, "Filesize is not a whole number of bytes: \"" + text + "\"");
        }
      } else if (name == "ProductSize") {
        // Free text such as "12.5 MB" is accepted; only one without a single digit draws a
        // warning.
        if (text.find_first_of("0123456789") == std::string::npos) {
          Warn(kConfiguration, line, "ProductSize holds no number: \"" + text + "\"");
        }
      } else if (name == "Extra_download_url" || name == "Install_url" || name == "Banner_url" ||
                 name == "Licensefile_url" || name == "Cnet_download_url" || name.starts_with("product_url_")) {
        if (!text.starts_with("https://") && !text.starts_with("http://")) {
          Warn(kConfiguration, line, name + " is not an http or https address: \"" + text + "\"");
        }
      } else if (name == "Maker_folder" && !platform::IsSafePathPiece(text)) {
        Warn(kConfiguration, line, "Maker_folder is not one folder name; the original maker's is used: \"" + text + "\"");
      }
    });
  }

  // Another product's skin that leaves out the maker's keys ships as the
  // original maker: its folder and its window title.
  void CheckMakerKeys() {
    auto doc = Parse(kConfiguration);
    if (!doc) return;
    // Both keys start as false, so a label that is there but empty counts as missing.
    std::map<std::string, bool> given{{"Maker_folder", false}, {"Window_title", false}};
    Walk(doc->RootElement(), [&](const tinyxml2::XMLElement& e) {
      auto it = given.find(Attribute(e, "name"));
      if (it != given.end() && !Attribute(e, "text").empty()) it->second = true;
    });
    // A default-constructed MakerIdentity holds the original maker's values, which the messages
    // quote.
    const MakerIdentity original;
    if (!given["Maker_folder"]) {
      Warn(kConfiguration, 0,
           "Maker_folder is missing: the product installs under the original maker's folder (/opt/" +
               original.install_folder_name + "/...); add <Label name=\"Maker_folder\" text=\"YourCompany\" />");
    }
    if (!given["Window_title"]) {
      Warn(kConfiguration, 0,
           "Window_title is missing: the window and its message boxes are titled \"" + original.window_title +
               "\"; add <Label name=\"Window_title\" text=\"Your Product\" />");
    }
  }

  // A text that names another product or maker, apart from where this
  // product's own name holds it ("Acme" inside "Acme Notes" is no other
  // product).
  void CheckTexts(const std::string& entry, const tinyxml2::XMLDocument& doc) {
    // The original product's own skin may name itself.
    if (!another_product_) return;
    const std::string own = platform::ToLowerAscii(product_name_);
    Walk(doc.RootElement(), [&](const tinyxml2::XMLElement& e) {
      for (const char* attribute : {"text", "tooltip"}) {
        std::string text = platform::ToLowerAscii(Attribute(e, attribute));
        if (text.empty()) continue;
        // An empty product name would be found at position 0 again and again, and the loop would
        // never end.
        if (!own.empty()) {
          // For the product "Acme Notes", "acme notes by acme" becomes " by acme", so a former
          // name "Acme" is still found; "start acme notes" leaves only "start ". The search
          // resumes at `at` because the rest of the text has moved up to there.
          for (size_t at = text.find(own); at != std::string::npos; at = text.find(own, at)) text.erase(at, own.size());
        }
        for (const std::string& former : former_names_) {
          const std::string lower = platform::ToLowerAscii(former);
          // An empty former name would match any text, and one equal to this product's name is no
          // other product.
          if (lower.empty() || lower == own || text.find(lower) == std::string::npos) continue;
          const std::string name = Attribute(e, "name");
          Warn(entry, e.GetLineNum(),
               (name.empty() ? std::string("a text") : name) + " names " + former + ", not this skin's product \"" +
                   product_name_ + "\"");
          // One warning per attribute is enough, even if its text names both the former product
          // and its maker.
          break;
        }
      }
    });
  }

  void CheckLayout(const std::string& entry, const tinyxml2::XMLDocument& doc) {
    Walk(doc.RootElement(), [&](const tinyxml2::XMLElement& e) {
      if (Attribute(e, "name") == kLanguageCombo) CheckComboLanguages(entry, e);
      // A missing or non-numeric size reads as 0. Without a positive width and height there is no
      // fixed size to compare an image with.
      const int width = e.IntAttribute("width", 0);
      const int height = e.IntAttribute("height", 0);
      if (width <= 0 || height <= 0) return;
      // One warning per control: its state images (normal, hot, ...) share a size.
      for (const tinyxml2::XMLAttribute* a = e.FirstAttribute(); a; a = a->Next()) {
        const std::string attribute = platform::ToLowerAscii(a->Name());
        // The progress bar's fore image is cut to the value on purpose.
        if (attribute.size() <= 5 || !attribute.ends_with("image") || attribute == "foreimage" || !*a->Value()) continue;
        // Ends the attribute loop at the first image that drew a warning; images that fit let it
        // go on to the next.
        if (CheckImageSize(entry, e.GetLineNum(), Attribute(e, "name"), a->Value(), width, height)) break;
      }
    });
  }

  void CheckComboLanguages(const std::string& entry, const tinyxml2::XMLElement& combo) {
    std::vector<std::string> shown;
    for (auto* item = combo.FirstChildElement(); item; item = item->NextSiblingElement()) {
      const char* visible = item->Attribute("visible");
      if (!visible || !platform::EqualsNoCase(visible, "false")) shown.emplace_back(platform::Trim(Attribute(*item, "text")));
    }
    // Exactly one: a combo that shows no language is already a problem in Checker::CheckCombo.
    if (shown.size() == 1) {
      Warn(entry, combo.GetLineNum(),
           "the language combo shows one language (" + shown[0] + "); users cannot switch to any other");
    }
  }

  // True when it warned.
  bool CheckImageSize(const std::string& entry, int line, const std::string& control, std::string_view reference,
                      int width, int height) {
    const ImageReference ref = ParseImageReference(reference);
    // Stretched in nine parts, or drawn into a part of the control.
    if (ref.placed) return false;
    const std::string& file = ref.file;
    const std::string& source = ref.source;
    int image_width = 0, image_height = 0;
    int l = 0, t = 0, r = 0, b = 0;
    if (!source.empty()) {
      // A rectangle that does not give four numbers is left to Checker::CheckImageReference, so it
      // draws no warning here.
      if (std::sscanf(source.c_str(), "%d,%d,%d,%d", &l, &t, &r, &b) != 4) return false;
      // The cut part is what gets drawn, so its size counts and the file is not opened:
      // "10,0,110,24" is 100x24, which fits a control of 100x24.
      image_width = r - l;
      image_height = b - t;
    } else {
      auto bytes = package_.Read(file);
      if (!bytes) return false;
      // An image beyond the size bound is refused without decoding (and
      // reported as a problem by the image check).
      const toolkit::Image image = toolkit::Image::Decode(*bytes);
      if (image.empty()) return false;
      image_width = image.width();
      image_height = image.height();
    }
    if (image_width == width && image_height == height) return false;
    Warn(entry, line,
         file + (source.empty() ? "" : " (" + source + ")") + " is " + std::to_string(image_width) + "x" +
             std::to_string(image_height) + " but " + (control.empty() ? std::string("its control") : control) +
             " is " + std::to_string(width) + "x" + std::to_string(height) + ": it is drawn stretched");
    return true;
  }

  const toolkit::Archive& package_;
  const std::vector<std::string>& former_names_;
  std::string product_name_;
  bool another_product_ = true;
  std::vector<SkinProblem> warnings_;
};

}  // namespace

// Gives "file:12: message", or "file: message" when the line is 0, which marks a finding about the
// entry as a whole.
std::string SkinProblem::ToString() const {
  return file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message;
}

std::vector<SkinProblem> CheckSkin(const toolkit::Archive& package) {
  std::vector<SkinProblem> problems = Checker(package).Run();
  // Settings findings follow those of the Checker, which does not look at the settings entry.
  for (SkinProblem& problem : CheckCarriedSettings(package)) problems.push_back(std::move(problem));
  return problems;
}

}  // namespace branding

namespace branding {

std::vector<SkinProblem> CheckSkinWarnings(const toolkit::Archive& package, const std::vector<std::string>& former_names) {
  return WarningChecker(package, former_names).Run();
}

// Names that another product's skin should not mention. The list is empty when there is no
// built-in skin, or its configuration cannot be read or names no product.
std::vector<std::string> OriginalProductNames() {
  std::vector<std::string> names;
  const toolkit::Archive* original = toolkit::SkinPackage();
  if (!original) return names;
  auto text = original->Read(kConfiguration);
  if (!text) return names;
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text->data(), text->size()) != tinyxml2::XML_SUCCESS || !doc.RootElement()) return names;
  std::string product, program;
  Walk(doc.RootElement(), [&](const tinyxml2::XMLElement& e) {
    const char* name = e.Attribute("name");
    const char* value = e.Attribute("text");
    if (!name || !value || !*value) return;
    if (std::string_view(name) == "Software_name") product = value;
    if (std::string_view(name) == "Process_name") {
      program = value;
      // Texts name the program without its file extension, so "Setup.exe" is looked for as
      // "Setup". The test is exact, and ".EXE" would stay.
      if (program.ends_with(".exe")) program.erase(program.size() - 4);
    }
  });
  // The program or maker must not move up to the front, where WarningChecker::Run expects the
  // product's name.
  if (product.empty()) return names;
  names.push_back(product);
  if (!program.empty()) names.push_back(program);
  // The original maker: its folder and the maker named in its registry key.
  for (const std::string& maker : OriginalMakerNames()) names.push_back(maker);
  return names;
}

}  // namespace branding
