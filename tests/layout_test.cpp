/*
 * Checks the layout loader in two ways: on the layouts of the shipped skin, and on small zip
 * archives built in memory. Both follow the same path: an Archive is opened, LoadWindow turns one
 * of its entries into a window, and the test then asks that window for controls, fonts and
 * attributes. A failed load gives no window and describes the cause in a LayoutError. The
 * shipped-skin tests pin names and start values, so a change to a skin file can fail them without
 * any change in code.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "test_support.h"
#include "toolkit/archive.h"
#include "toolkit/layout_parser.h"
#include "toolkit/skin_package.h"

namespace {

using toolkit::ControlKind;

// One expected control: the name handed to FindControl and the kind the control found must report.
struct NamedControl {
  const char* name;
  ControlKind kind;
};

// Every control the program drives, with the kind its operations need.
const NamedControl kMainWindowControls[] = {
    {"minbtn", ControlKind::Button},
    {"closebtn", ControlKind::Button},
    {"main_tablayout", ControlKind::TabLayout},
    {"page_layout", ControlKind::TabLayout},
    {"set_layout", ControlKind::TabLayout},
    {"backgroudlayout", ControlKind::VerticalLayout},
    {"install_btn", ControlKind::Button},
    {"license_checkbox", ControlKind::CheckBox},
    {"license_link", ControlKind::Text},
    {"install_setting", ControlKind::Button},
    {"agree_improvement_checkbox", ControlKind::CheckBox},
    {"agree_improvement", ControlKind::Text},
    {"language_combox", ControlKind::Combo},
    {"install_file_path_edit", ControlKind::Edit},
    {"browser_btn", ControlKind::Button},
    {"space_need", ControlKind::Label},
    {"space_free", ControlKind::Label},
    {"select_language_text", ControlKind::Label},
    {"install_path_text", ControlKind::Label},
    {"license_text", ControlKind::Text},
    {"license_text_layout", ControlKind::VerticalLayout},
    {"image_play", ControlKind::VerticalLayout},
    {"image_play_option1", ControlKind::Option},
    {"image_play_option2", ControlKind::Option},
    {"image_play_option3", ControlKind::Option},
    {"install_progress", ControlKind::Progress},
    {"install_label", ControlKind::Label},
    {"install_minbtn", ControlKind::Button},
    {"start_app", ControlKind::Button},
    {"text_startshortcut", ControlKind::Text},
    {"text_fail_retry", ControlKind::Label},
    {"text_fail_advice", ControlKind::Text},
    {"img_warning", ControlKind::Generic},
    {"text_product_name", ControlKind::Label},
    {"anima_text_1", ControlKind::Label},
    {"anima_text_5", ControlKind::Label},
    {"license_english", ControlKind::RichEdit},
    {"license_chinese", ControlKind::RichEdit},
    {"license_chinesetrad", ControlKind::RichEdit},
    {"Product_config", ControlKind::VerticalLayout},
    {"Downloader_id", ControlKind::Label},
    {"Site_id", ControlKind::Label},
    {"Language_id", ControlKind::Label},
    {"Gif_duration", ControlKind::Label},
    {"NeedStart_flag", ControlKind::Label},
    {"admin_flag", ControlKind::Label},
    {"ProductSize", ControlKind::Label},
    {"product_url_english", ControlKind::Label},
    {"product_url_chinesetrad", ControlKind::Label},
};

// A missing control ends the test at once, while a wrong kind is recorded and the loop goes on to
// the next name.
TEST(ShippedLayouts, MainWindowHasEveryControlTheProgramUses) {
  const toolkit::Archive* skin = toolkit::SkinPackage();
  ASSERT_NE(skin, nullptr);
  toolkit::LayoutError error;
  auto window = toolkit::LoadWindow(*skin, "InstallMainWnd.xml", &error);
  ASSERT_TRUE(window) << error.ToString();
  for (const auto& c : kMainWindowControls) {
    const toolkit::Control* control = window->FindControl(c.name);
    ASSERT_NE(control, nullptr) << c.name;
    EXPECT_EQ(control->kind(), c.kind) << c.name;
  }
  EXPECT_EQ(window->AttributeOr("size", ""), "650,560");
  EXPECT_EQ(window->AttributeOr("caption", ""), "0,0,0,310");
  // The controls dereferenced without a null check from here on are all in kMainWindowControls, so
  // the loop above has already proved they exist. Taking one out of that table removes its guard
  // here.
  EXPECT_EQ(window->FindControl("main_tablayout")->CurrentSelection(), 0);
  EXPECT_EQ(window->FindControl("page_layout")->CurrentSelection(), 0);
  // Unlike the two tab layouts above, this one starts on its second page.
  EXPECT_EQ(window->FindControl("set_layout")->CurrentSelection(), 1);
  EXPECT_EQ(window->FindControl("license_text_layout")->FixedHeight(), 1590);
  EXPECT_TRUE(window->FindControl("license_checkbox")->IsSelected());
  EXPECT_TRUE(window->FindControl("agree_improvement_checkbox")->IsSelected());
  // The argument is the name of the option group, not of a control; the three options found in the
  // loop carry the suffixes 1 to 3.
  EXPECT_EQ(window->GroupMembers("image_play_option").size(), 3u);
  ASSERT_NE(window->DefaultAttributes("VScrollBar"), nullptr);
}

TEST(ShippedLayouts, FontTableAndLanguageCombo) {
  auto window = toolkit::LoadWindow(*toolkit::SkinPackage(), "InstallMainWnd.xml");
  ASSERT_TRUE(window);
  // The sampled indexes below reach 23, the last one if 24 fonts are numbered from 0 without gaps.
  ASSERT_EQ(window->fonts().size(), 24u);
  // A sample of the table. Bold, italic and underline each appear set on their own, so a parser
  // that mixes up two of the flags fails.
  const struct {
    int index;
    const char* family;
    int size;
    bool bold, italic, underline;
  } fonts[] = {{0, "Tahoma", 14, false, false, false},        {2, "Tahoma", 18, true, false, false},
               {5, "Tahoma", 13, false, true, false},         {6, "Times New Roman", 14, false, false, false},
               {16, "Tahoma", 13, false, false, true},        {17, "Microsoft YaHei", 20, false, false, false},
               {22, "Microsoft YaHei", 14, true, false, false}, {23, "Times New Roman", 12, false, false, false}};
  for (const auto& f : fonts) {
    const toolkit::Font* font = window->FindFont(f.index);
    ASSERT_NE(font, nullptr);
    // Comparing the index too tells a real match from some other font returned in its place.
    EXPECT_EQ(font->index, f.index);
    EXPECT_EQ(font->family, f.family) << f.index;
    EXPECT_EQ(font->size, f.size) << f.index;
    EXPECT_EQ(font->bold, f.bold) << f.index;
    EXPECT_EQ(font->italic, f.italic) << f.index;
    EXPECT_EQ(font->underline, f.underline) << f.index;
  }

  const toolkit::Control* combo = window->FindControl("language_combox");
  // Has to stop the test on a mismatch, since the lines below use items 0 to 19 without a null
  // check.
  ASSERT_EQ(combo->ItemCount(), 20);
  // Item 2 is the one visible entry when the layout loads; the other nineteen exist but are
  // hidden.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(combo->ItemAt(i)->IsVisible(), i == 2) << i;
  // The leading blank belongs to the text in the layout, so a loader that trims values fails here.
  // Items 0, 2 and 19 are English, Chinese and Czech, the same positions these languages have in
  // the language table.
  EXPECT_EQ(combo->ItemAt(2)->Text(), " 简体中文");
  EXPECT_EQ(combo->ItemAt(0)->Text(), " English");
  EXPECT_EQ(combo->ItemAt(19)->GetAttribute("tooltip"), "Čeština");
}

TEST(ShippedLayouts, MessageBoxesAndWaitingWindow) {
  const toolkit::Archive& skin = *toolkit::SkinPackage();
  // Both message boxes must offer the same six names, whether or not a control is visible at the
  // start.
  for (const char* layout : {"MessageBox.xml", "MessageBox_down.xml"}) {
    auto window = toolkit::LoadWindow(skin, layout);
    ASSERT_TRUE(window) << layout;
    for (const char* name : {"closebtn", "minbtn", "btn_yes", "btn_no", "msg_describe", "msg_question"}) {
      EXPECT_NE(window->FindControl(name), nullptr) << layout << " " << name;
    }
  }
  auto box = toolkit::LoadWindow(skin, "MessageBox.xml");
  EXPECT_NE(box->FindControl("iconimage"), nullptr);
  // FindControl returns hidden controls too; visibility is a separate property.
  EXPECT_FALSE(box->FindControl("msg_question")->IsVisible());
  auto down = toolkit::LoadWindow(skin, "MessageBox_down.xml");
  // The button is present but hidden, so this box opens with the single button checked below.
  EXPECT_FALSE(down->FindControl("btn_no")->IsVisible());
  EXPECT_EQ(down->FindControl("btn_yes")->Text(), "OK");

  auto waiting = toolkit::LoadWindow(skin, "transWnd.xml");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->FindControl("foreImage")->BkImage(), "skin/gif/bg00.png");
  EXPECT_EQ(waiting->FindControl("version")->Text(), "MorvenneClipforge");
  EXPECT_EQ(waiting->AttributeOr("size", ""), "320,320");
}

TEST(LayoutParser, BrokenLayoutsAreReportedWithEntryAndLine) {
  // Each entry breaks in its own way: main.xml is sound itself but includes part.xml, where a
  // quote is never closed; the others include an entry that does not exist, include themselves, or
  // have a root that is not Window.
  const auto bytes = testing_support::MakeZip({
      {"main.xml", "<Window>\n<Include source=\"part.xml\" />\n</Window>"},
      {"part.xml", "<Window>\n  <VerticalLayout>\n    <Label name=\"a\" text=\"unclosed />\n</Window>"},
      {"missing_include.xml", "<Window>\n\n<Include source=\"nowhere.xml\" />\n</Window>"},
      {"self.xml", "<Window><Include source=\"self.xml\" /></Window>"},
      {"notwindow.xml", "<VerticalLayout />"},
  });
  auto archive = toolkit::Archive::Open(bytes);
  ASSERT_TRUE(archive);
  // The blamed entry is the one holding the faulty text, not always the one loaded: main.xml fails
  // because of part.xml. A missing include is blamed on the file that asks for it, and absent.xml
  // has no text, so no line can be given.
  const struct {
    const char* entry;
    const char* blamed;
    bool has_line;
  } cases[] = {
      {"main.xml", "part.xml", true},
      {"missing_include.xml", "missing_include.xml", true},
      {"self.xml", "self.xml", true},
      {"notwindow.xml", "notwindow.xml", true},
      {"absent.xml", "absent.xml", false},
  };
  for (const auto& c : cases) {
    // A fresh error for each case, so nothing left from the previous one can satisfy the checks.
    toolkit::LayoutError error;
    EXPECT_FALSE(toolkit::LoadWindow(*archive, c.entry, &error)) << c.entry;
    EXPECT_EQ(error.entry, c.blamed) << c.entry;
    EXPECT_EQ(error.line > 0, c.has_line) << error.ToString();
    EXPECT_FALSE(error.message.empty());
  }
  toolkit::LayoutError error;
  toolkit::LoadWindow(*archive, "missing_include.xml", &error);
  EXPECT_EQ(error.line, 3);
  EXPECT_NE(error.ToString().find("missing_include.xml:3: "), std::string::npos);
}

// A skin that includes a part twice on each level doubles the tree with every
// level: the expansion is bounded in its number of elements, not only in depth,
// while a modest doubling still loads.
TEST(LayoutParser, IncludesThatMultiplyAreBoundedInElements) {
  // With 3 levels, l0, l1 and l2 each include the next part twice, giving 8 copies of the leaf and
  // 64 labels. With 15 levels it would be 32768 copies and 262144 labels, from just 16 small
  // entries.
  const struct {
    int levels;
    bool loads;
  } cases[] = {{3, true}, {15, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    std::map<std::string, std::string> entries;
    for (int level = 0; level < c.levels; ++level) {
      // The last level points to the leaf: for 3 levels, l0 includes l1, l1 includes l2, and l2
      // includes leaf.xml.
      const std::string next = level + 1 == c.levels ? "leaf.xml" : "l" + std::to_string(level + 1) + ".xml";
      entries["l" + std::to_string(level) + ".xml"] =
          "<Window><Include source=\"" + next + "\" /><Include source=\"" + next + "\" /></Window>";
    }
    entries["leaf.xml"] = "<Window><Label /><Label /><Label /><Label /><Label /><Label /><Label /><Label /></Window>";
    const auto bytes = testing_support::MakeZip(entries);
    auto archive = toolkit::Archive::Open(bytes);
    ASSERT_TRUE(archive);
    toolkit::LayoutError error;
    auto window = toolkit::LoadWindow(*archive, "l0.xml", &error);
    if (c.loads) {
      ASSERT_TRUE(window) << error.ToString();
      // Included elements land directly under the root, with no wrapper for each include, so the
      // count is 8 shifted left by the levels: 64 for 3.
      EXPECT_EQ(window->root()->children().size(), size_t{8} << c.levels);
      continue;
    }
    EXPECT_FALSE(window);
    // The message must name the element count, which tells this limit apart from one on depth.
    EXPECT_NE(error.message.find("elements"), std::string::npos) << error.ToString();
  }
}

TEST(LayoutParser, UnknownElementsAndAttributesAreKeptAndMissingImagesDoNotMatter) {
  const auto bytes = testing_support::MakeZip({
      {"w.xml",
       "<Window size=\"10,20\" future=\"yes\">"
       "<Font name=\"A\" size=\"9\" /><Font id=\"5\" name=\"B\" /><Font name=\"C\" />"
       "<VerticalLayout><Gadget name=\"g\" sparkle=\"3\"><Label name=\"inner\" /></Gadget>"
       "<Control name=\"pic\" bkimage=\"skin\\nothing.png\" /></VerticalLayout></Window>"},
  });
  auto archive = toolkit::Archive::Open(bytes);
  auto window = toolkit::LoadWindow(*archive, "w.xml");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->AttributeOr("future", ""), "yes");
  const toolkit::Control* gadget = window->FindControl("g");
  ASSERT_NE(gadget, nullptr);
  EXPECT_EQ(gadget->type(), "Gadget");
  // An unknown element keeps its type name but gets the generic kind, and its children are still
  // parsed, as the lookup of "inner" shows.
  EXPECT_EQ(gadget->kind(), ControlKind::Generic);
  // Attribute names match without regard to case: the layout writes "sparkle".
  EXPECT_EQ(gadget->GetAttribute("SPARKLE"), "3");
  EXPECT_NE(window->FindControl("inner"), nullptr);
  // The missing picture shows up as null when it is loaded, not as a failure of LoadWindow.
  EXPECT_EQ(window->images().Load(window->FindControl("pic")->BkImage()), nullptr);
  // Fonts without an id take the next index.
  ASSERT_EQ(window->fonts().size(), 3u);
  // A has no id and takes 0, B states 5, and C continues from there with 6 instead of taking its
  // position, 2.
  EXPECT_EQ(window->fonts()[0].index, 0);
  EXPECT_EQ(window->fonts()[1].index, 5);
  EXPECT_EQ(window->fonts()[2].index, 6);
}

TEST(LayoutParser, AttributeLists) {
  // Mixes both quote styles and uses a double blank between pairs; neither may change the result.
  const auto list = toolkit::ParseAttributeList(
      "file='skin\\btn.png' source='0,0,20,20'  corner=\"2,2,28,2\" mask='#FFFF00FF'");
  ASSERT_EQ(list.size(), 4u);
  // Pairs keep their order, and the backslash in a path is an ordinary character, not an escape.
  EXPECT_EQ(list[0], (toolkit::Attribute{"file", "skin\\btn.png"}));
  EXPECT_EQ(list[2], (toolkit::Attribute{"corner", "2,2,28,2"}));
  EXPECT_EQ(list[3].second, "#FFFF00FF");
  // An unclosed quote yields an empty list, not a pair with a cut-off value.
  EXPECT_TRUE(toolkit::ParseAttributeList("file='unterminated").empty());
}

}  // namespace
