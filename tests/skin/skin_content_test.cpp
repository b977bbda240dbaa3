// The shipped skin package is complete: every image the layouts name is
// there at its size, the animations have all their frames, and every
// language file holds every text with well-formed formats.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/safe_format.h"
#include "platform/text.h"
#include "toolkit/archive.h"
#include "toolkit/image.h"
#include "toolkit/layout_parser.h"
#include "toolkit/skin_package.h"

namespace {

const toolkit::Archive& Skin() { return *toolkit::SkinPackage(); }

// The size is that of the whole decoded image in pixels, not of a piece cut out by a source
// rectangle.
struct ImageSize {
  std::string path;
  int width;
  int height;
};

// Gives 50 entries: 26 listed by hand, 3 carousel images and 21 waiting frames. Paths are looked
// up as spelt here, so a name such as "backgroud" can only change together with the package and
// its layouts.
std::vector<ImageSize> ExpectedImages() {
  std::vector<ImageSize> images = {
      {"skin/backgroud.png", 650, 360},      {"skin/backgroud_complete.png", 650, 360},
      {"skin/logo.png", 72, 72},             {"skin/logo_running.png", 64, 64},
      {"skin/waiting.png", 320, 320},        {"skin/bg_setting.png", 650, 200},
      {"skin/bg_message.png", 650, 200},     {"skin/button_min.png", 80, 20},
      {"skin/button_close.png", 80, 20},     {"skin/btn_browse.png", 440, 28},
      {"skin/btn_min.png", 440, 28},         {"skin/btn_yes.png", 440, 28},
      {"skin/btn_no.png", 440, 28},          {"skin/btn_install.png", 800, 40},
      {"skin/btn_Start_now.png", 800, 40},   {"skin/checkbox_p.png", 20, 20},
      {"skin/checkbox_h.png", 20, 20},       {"skin/Combo_nor.png", 300, 28},
      {"skin/Combo_over.png", 300, 28},      {"skin/OptionNormal.png", 6, 6},
      {"skin/OptionSelected.png", 6, 6},     {"skin/bkprogress.png", 590, 6},
      {"skin/progress.png", 590, 6},         {"skin/message_help.png", 40, 40},
      {"skin/message_exclamation.png", 40, 40}, {"skin/warning.png", 24, 24},
  };
  // Carousel images count from 1 without padding, whereas the waiting frames below count from 0
  // with two digits, bg00 to bg20.
  for (int i = 1; i <= 3; ++i) images.push_back({"skin/anima/" + std::to_string(i) + ".png", 650, 300});
  for (int i = 0; i <= 20; ++i) {
    char name[32];
    // The longest result, "skin/gif/bg20.png", has 17 characters and fits the buffer with its
    // terminator.
    std::snprintf(name, sizeof name, "skin/gif/bg%02d.png", i);
    images.push_back({name, 320, 320});
  }
  return images;
}

TEST(SkinContent, EveryImageIsThereAtItsSize) {
  toolkit::ImageCache cache(&Skin());
  for (const ImageSize& expected : ExpectedImages()) {
    const toolkit::Image* image = cache.Load(expected.path);
    // A missing image ends the test, because the size checks below dereference it; a wrong size is
    // only recorded and the loop goes on.
    ASSERT_NE(image, nullptr) << expected.path;
    EXPECT_EQ(image->width(), expected.width) << expected.path;
    EXPECT_EQ(image->height(), expected.height) << expected.path;
  }
  // The list above can prove only that images exist, so the next number after each series is
  // checked to be absent.
  EXPECT_FALSE(Skin().Contains("skin/anima/4.png")) << "the carousel has exactly three images";
  EXPECT_FALSE(Skin().Contains("skin/gif/bg21.png")) << "the waiting loop has exactly 21 frames";
}

// Image references of a layout: a plain path, or "file='..' source='..' ...".
struct ImageRef {
  std::string file;
  // Unset means the whole image is used and no rectangle is checked. An empty string would count
  // as a rectangle and fail to parse.
  std::optional<std::string> source;
};

// An empty value names no image and gives nullopt. "skin/logo.png" has no equals sign and becomes
// the file itself, while "file='a.png' source='0,0,10,20'" is split into both fields. Other keys
// are ignored, and a list without a file key leaves the file name empty.
std::optional<ImageRef> ParseImageRef(const std::string& value) {
  if (value.empty()) return std::nullopt;
  if (value.find('=') == std::string::npos) return ImageRef{value, std::nullopt};
  ImageRef ref;
  for (const auto& [key, v] : toolkit::ParseAttributeList(value)) {
    if (key == "file") ref.file = v;
    if (key == "source") ref.source = v;
  }
  return ref;
}

// Checks one control's attributes, or one set of style defaults, and adds to the caller's count. A
// failing ASSERT returns from this helper only, so the calling test records the failure and still
// visits the remaining controls.
void CheckImageAttributes(const std::vector<toolkit::Attribute>& attributes, const std::string& where,
                          toolkit::ImageCache& cache, int& checked) {
  for (const auto& [key, value] : attributes) {
    // Attributes are recognised by their name's ending in any letter case, so a new kind of image
    // attribute is covered without a change here as long as it ends in "image".
    if (!platform::EndsWith(platform::ToLowerAscii(key), "image")) continue;
    auto ref = ParseImageRef(value);
    if (!ref) continue;
    ++checked;
    const toolkit::Image* image = cache.Load(ref->file);
    ASSERT_NE(image, nullptr) << where << " " << key << " names " << ref->file;
    if (ref->source) {
      int l = 0, t = 0, r = 0, b = 0;
      // All four numbers must be read before they are compared; fewer than four means a malformed
      // rectangle.
      ASSERT_EQ(std::sscanf(ref->source->c_str(), "%d,%d,%d,%d", &l, &t, &r, &b), 4) << *ref->source;
      // Right and bottom are exclusive edges. For an 80x20 image "0,0,80,20" passes, "0,0,81,20"
      // reaches outside and "20,0,20,20" is empty, so both of those fail.
      EXPECT_TRUE(0 <= l && l < r && r <= image->width() && 0 <= t && t < b && b <= image->height())
          << where << " " << key << " cuts " << *ref->source << " from " << ref->file << " ("
          << image->width() << "x" << image->height() << ")";
    }
  }
}

TEST(SkinContent, EveryImageNamedByALayoutExistsAndHoldsItsSourceRectangles) {
  int checked = 0;
  for (const char* layout : {"InstallMainWnd.xml", "MessageBox.xml", "MessageBox_down.xml", "transWnd.xml"}) {
    toolkit::LayoutError error;
    auto window = toolkit::LoadWindow(Skin(), layout, &error);
    ASSERT_TRUE(window) << error.ToString();
    // The lambda calls itself for the children, which needs a named std::function. It captures the
    // window and layout by reference and is used only within this pass of the loop.
    std::function<void(const toolkit::Control&)> walk = [&](const toolkit::Control& c) {
      CheckImageAttributes(c.attributes(), std::string(layout) + " " + c.name(), window->images(), checked);
      for (const auto& child : c.children()) walk(*child);
    };
    walk(*window->root());
    // Style defaults belong to the window and not to a control, so the walk over the tree does not
    // reach them. A null result means the layout sets no defaults for that style.
    for (const char* style : {"VScrollBar", "HScrollBar"}) {
      if (const auto* attributes = window->DefaultAttributes(style)) {
        CheckImageAttributes(*attributes, std::string(layout) + " " + style, window->images(), checked);
      }
    }
  }
  // Guards against an empty success: if the attributes were no longer recognised, every check
  // above would be skipped without a failure.
  EXPECT_GT(checked, 40);
}

// Only the files listed here are checked, so a new language has to be added by hand.
const char* const kLanguageFiles[] = {
    "language_english.xml",    "language_japanese.xml", "language_chinese.xml",  "language_spanish.xml",
    "language_german.xml",     "language_french.xml",   "language_russian.xml",  "language_portuguese.xml",
    "language_arabic.xml",     "language_italiano.xml", "language_chinesetrad.xml", "language_korean.xml",
    "language_nederland.xml",  "language_indonesian.xml", "language_turkish.xml", "language_hindi.xml",
    "language_thai.xml",       "language_malay.xml",    "language_swedish.xml",  "language_czech.xml",
};

// Control names searched for below install_page. A text that takes a format argument also needs
// its own branch in the test below, or its placeholder is reported as an error.
const char* const kInstallPageKeys[] = {
    "select_language_text", "install_btn", "install_setting", "license_link", "browser_btn",
    "space_need", "space_free", "install_label", "install_path_text", "install_minbtn",
    "install_closebtn", "finish_label", "start_app", "agree_improvement", "extra_text",
    "text_fail_retry", "retry_btn", "text_fail_advice", "anima_text_1", "anima_text_2",
    "anima_text_3", "anima_text_4", "anima_text_5", "download_label", "verify_label",
};

// Control names searched for below message_page. Spellings such as "FinshDesText" and
// "UrlFailDexText" are the lookup keys themselves and must stay equal to those in the language
// files.
const char* const kMessagePageKeys[] = {
    "ClickShortcutToLaunchText", "FinshDesText", "FinshQueText", "ReplaceDesText", "ReplaceQueText",
    "CancelDesText", "CancelQueText", "AppExistDesText", "AppExistQueText", "PathErrorDesText",
    "PathErrorQueText", "YesText", "NoText", "ReplaceText", "CancelText", "InstallRunTimeOutDesText",
    "InstallRunTimeOutQueText", "MD5FailDesText", "MD5FailQueText", "UrlFailDexText", "UrlFailQueText",
    "InternetFailDesText", "InternetFailQueText", "InternetTimeoutDesText", "InternetTimeoutQueText",
    "ConfirmText", "NoEnoughSpaceDesText", "OkButtonText", "SetupFailDesText", "SetupStartFailDesText",
    "FolderFailDesText",
};

TEST(SkinContent, EveryLanguageFileHoldsEveryTextWithSoundFormats) {
  for (const char* file : kLanguageFiles) {
    SCOPED_TRACE(file);
    toolkit::LayoutError error;
    auto tree = toolkit::LoadFragment(Skin(), std::string("language\\") + file, &error);
    ASSERT_TRUE(tree) << error.ToString();
    const toolkit::Control* install = tree->Find("install_page");
    const toolkit::Control* message = tree->Find("message_page");
    ASSERT_NE(install, nullptr);
    ASSERT_NE(message, nullptr);
    // The ASSERT inside returns from the lambda only: a missing label stops the check of that
    // page, and the other page is still checked.
    auto check_page = [&](const toolkit::Control* page, const char* const* keys, size_t count) {
      for (size_t i = 0; i < count; ++i) {
        const toolkit::Control* label = page->Find(keys[i]);
        ASSERT_NE(label, nullptr) << keys[i];
        const std::string text = label->Text();
        EXPECT_EQ(text.find("#@!"), std::string::npos) << keys[i] << ": " << text;
        const std::string key = keys[i];
        const platform::FormatShape shape = platform::InspectFormat(text);
        // These texts need one number placeholder and no other kind. The remaining counts are
        // added up so that a single comparison with zero covers them.
        if (key == "install_label" || key == "download_label" || key == "verify_label" || key == "space_free") {
          EXPECT_EQ(shape.number, 1) << key << ": " << text;
          EXPECT_EQ(shape.text + shape.other, 0) << key << ": " << text;
        } else if (key == "space_need") {
          // Here the placeholder is optional: a translation may hold one text placeholder or none.
          EXPECT_LE(shape.text, 1) << text;
          EXPECT_EQ(shape.number + shape.other, 0) << text;
        } else if (key == "SetupFailDesText") {
          EXPECT_EQ(shape.text, 1) << key << ": the setup's status: " << text;
          EXPECT_EQ(shape.number + shape.other, 0) << key << ": " << text;
        } else {
          EXPECT_EQ(shape.number + shape.text + shape.other, 0) << key << ": " << text;
        }
      }
    };
    check_page(install, kInstallPageKeys, std::size(kInstallPageKeys));
    check_page(message, kMessagePageKeys, std::size(kMessagePageKeys));
    // Brace markers such as {a} are separate from the counted placeholders: these texts must
    // contain one and also pass the zero count above.
    EXPECT_NE(install->Find("license_link")->Text().find("{a}"), std::string::npos);
    EXPECT_NE(install->Find("text_fail_advice")->Text().find("{a}"), std::string::npos);
    EXPECT_FALSE(install->Find("install_btn")->Text().empty());
    // The finish page names the product and the version it installed.
    EXPECT_NE(install->Find("finish_label")->Text().find("MorvenneClipforge {version}"), std::string::npos);
  }
}

TEST(SkinContent, LicenceTextsInTheirThreeLanguages) {
  auto window = toolkit::LoadWindow(Skin(), "InstallMainWnd.xml");
  ASSERT_TRUE(window);
  for (const char* name : {"license_english", "license_chinese", "license_chinesetrad"}) {
    const toolkit::Control* licence = window->FindControl(name);
    ASSERT_NE(licence, nullptr) << name;
    // The size is in bytes, not characters. A common Chinese character takes three bytes in UTF-8,
    // so 1500 bytes can be as few as 500 characters.
    EXPECT_GT(licence->Text().size(), 1500u) << name << " holds a full agreement";
    EXPECT_NE(licence->Text().find("MorvenneClipforge"), std::string::npos) << name;
  }
}

}  // namespace
