// The rules a screen reader relies on, checked on the real main window with
// the lower panel folded away and unfolded: only what is inside the window
// is showing and focusable, Tab stops at exactly those controls, every
// focusable object has a name, the folder field stands once in the tree,
// the language combo and Custom Install tell whether they are expanded,
// pages are named panels, check boxes are labelled by their texts, and every
// object speaks the display language's locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "a11y_support.h"
#include "keyboard.h"

namespace {

using namespace std::chrono_literals;
using a11y::Node;
using a11y::Object;
using a11y::Found;
using a11y::Everything;
using a11y::ExpectTreeRules;

constexpr int kEnglish = 0;
constexpr int kChinese = 2;

std::string InstallText(const char* key, int language) {
  return a11y::PlainText(ui::GetLanguageText("install_page", key, language));
}
std::string LinkName(const std::string& markup) {
  const toolkit::MarkupText text = toolkit::ParseMarkup(markup);
  if (text.links.empty()) return {};
  return text.text.substr(text.links[0].start, text.links[0].end - text.links[0].start);
}
std::string AccessibleName(const char* key, int language) {
  return ui::GetLanguageText(ui::kAccessibleNamesPage, key, language);
}

// The names of the controls Tab should stop at: the showing, focusable
// ones (the surface's filler aside).
std::multiset<std::string> VisibleStops(const Object& window) {
  std::multiset<std::string> out;
  for (const Found& f : Everything(window)) {
    if (f.node.Has("showing") && f.node.Has("focusable") && f.node.role != "filler") out.insert(f.node.name);
  }
  return out;
}

// The names of the objects the focus goes to over one round of Tab presses
// (one more press than there are stops: the round closes on its start).
std::multiset<std::string> TabRound(size_t stops, std::string* trace) {
  const std::string prefix = "object:state-changed:focused 1 ";
  a11y::EventRecorder focus({"object:state-changed:focused"});
  size_t seen = 0;
  std::multiset<std::string> out;
  std::string first;
  for (size_t i = 0; i <= stops + 1; ++i) {
    EXPECT_TRUE(a11y::PressKey("Tab"));
    // The focus event of this press: the next one naming another control
    // (GTK's entry tells its focus twice; the drawing surface's own focus,
    // unnamed, is not a control's).
    std::string name;
    const bool moved = focus.WaitFor(
        [&](const std::string&) {
          size_t count = 0;
          std::string last;
          for (const std::string& e : focus.events()) {
            if (e.rfind(prefix, 0) != 0 || e.size() == prefix.size() || e.substr(prefix.size()) == last) continue;
            last = e.substr(prefix.size());
            if (++count > seen) {
              name = last;
              return true;
            }
          }
          return false;
        },
        3s);
    if (moved) ++seen;
    trace->append(" -> \"" + name + "\"");
    if (i == 0) continue;  // from wherever the focus was to the round's start
    if (i == 1) first = name;
    if (i > 1 && name == first) break;
    out.insert(name);
  }
  return out;
}

class TreeRulesA11yTest : public a11y::A11yTest, public ::testing::WithParamInterface<int> {
 protected:
  // The program started in a language: its main window, empty when it did
  // not come.
  Object Open(int language) { return Start(language) ? MainWindow() : Object(); }
  Object Control(const Object& window, const std::string& role, const std::string& name) {
    Object o = a11y::WaitFor(window, role, name, 10s);
    EXPECT_TRUE(o) << "no " << role << " \"" << name << "\"\n" << a11y::DescribeAll(window);
    return o;
  }
};

TEST_P(TreeRulesA11yTest, OnlyWhatIsOnTheWindowShowsAndTakesTheFocus) {
  const int language = GetParam();
  Object window = Open(language);
  ASSERT_TRUE(window) << Output();
  Object install = Control(window, "push button", InstallText("install_btn", language));
  Object custom = Control(window, "push button", InstallText("install_setting", language));
  ASSERT_TRUE(install && custom);

  // Folded: the settings are laid out below the window's edge.
  ExpectTreeRules(window, "welcome page, panel folded");
  for (const Found& f : Everything(window)) {
    if (f.node.role == "combo box" || f.node.role == "list item" || f.node.name == InstallText("browser_btn", language) ||
        f.node.name == AccessibleName("agree_improvement_checkbox", language) ||
        f.node.name == AccessibleName("install_file_path_edit", language)) {
      EXPECT_FALSE(f.node.Has("showing")) << a11y::Describe(f);
      EXPECT_FALSE(f.node.Has("focusable")) << a11y::Describe(f);
    }
  }
  // Custom Install unfolds the settings: it says so.
  Node before = custom.Read();
  EXPECT_TRUE(before.Has("expandable")) << a11y::Describe(Found{Object(), before});
  EXPECT_FALSE(before.Has("expanded"));

  std::string trace;
  std::multiset<std::string> stops = VisibleStops(window);
  EXPECT_EQ(TabRound(stops.size(), &trace), stops) << trace;
  EXPECT_EQ(stops.count(InstallText("install_btn", language)), 1u);
  const std::string link_name = LinkName(ui::GetLanguageText("install_page", "license_link", language));
  EXPECT_EQ(stops.count(link_name), 1u) << "the licence link is no Tab stop";
  EXPECT_EQ(Output().find("Gtk-CRITICAL"), std::string::npos) << Output();

  // Enter on the focused link opens the licence: a text that takes the
  // focus, to be read and scrolled.
  Object link = Control(window, "link", link_name);
  ASSERT_TRUE(link && a11y::GrabFocus(link));
  EXPECT_TRUE(a11y::WaitUntil([&] { return link.Read().Has("focused"); }, 5s));
  ASSERT_TRUE(a11y::PressKey("Return"));
  const std::string licence_text = a11y::LicenceText(language);
  Object licence = a11y::WaitFor(window, "text", licence_text.substr(0, licence_text.find('\n')), 10s);
  ASSERT_TRUE(licence) << a11y::DescribeAll(window);
  EXPECT_TRUE(licence.Read().Has("focusable"));
  ASSERT_TRUE(a11y::GrabFocus(licence));
  EXPECT_TRUE(a11y::WaitUntil([&] { return licence.Read().Has("focused"); }, 5s));
  ExpectTreeRules(window, "licence open");
  ASSERT_TRUE(a11y::PressKey("Return"));  // Enter on the text does nothing
  ASSERT_TRUE(link.DoAction());          // the link folds the licence away
  EXPECT_TRUE(a11y::WaitUntil([&] { return !licence.Read().Has("showing"); }, 5s));

  a11y::EventRecorder expanded({"object:state-changed:expanded"});
  ASSERT_TRUE(custom.DoAction());
  EXPECT_TRUE(expanded.WaitFor(
      [&](const std::string& e) { return e == "object:state-changed:expanded 1 " + InstallText("install_setting", language); },
      5s))
      << ::testing::PrintToString(expanded.events());
  EXPECT_TRUE(a11y::WaitUntil([&] { return custom.Read().Has("expanded"); }, 5s));
  Object combo = Control(window, "combo box", a11y::LanguageItemName(language));
  ASSERT_TRUE(combo);
  ExpectTreeRules(window, "welcome page, settings unfolded");

  // The folder field is in the tree once: the entry that edits it (the
  // label above it may read the same).
  const std::string folder = AccessibleName("install_file_path_edit", language);
  std::vector<Found> folders;
  for (Found& f : Everything(window)) {
    if (f.node.name == folder && f.node.role != "label") folders.push_back(std::move(f));
  }
  ASSERT_EQ(folders.size(), 1u) << a11y::DescribeAll(window);
  EXPECT_TRUE(folders[0].node.Has("showing") && folders[0].node.Has("focusable") && folders[0].node.Has("editable"))
      << a11y::Describe(folders[0]);

  trace.clear();
  stops = VisibleStops(window);
  EXPECT_TRUE(stops.count(folder) == 1 && stops.count(InstallText("browser_btn", language)) == 1)
      << a11y::DescribeAll(window);
  EXPECT_EQ(TabRound(stops.size(), &trace), stops) << trace;
  EXPECT_EQ(Output().find("Gtk-CRITICAL"), std::string::npos) << Output();

  // Folded again: the settings leave the screen and the Tab order, and
  // Custom Install is no longer expanded.
  ASSERT_TRUE(custom.DoAction());
  EXPECT_TRUE(a11y::WaitUntil([&] { return !custom.Read().Has("expanded"); }, 5s));
  EXPECT_TRUE(a11y::WaitUntil([&] { return !combo.Read().Has("showing"); }, 5s)) << a11y::Describe(Found{Object(), combo.Read()});
  ExpectTreeRules(window, "welcome page, folded again");
  trace.clear();
  stops = VisibleStops(window);
  EXPECT_EQ(stops.count(folder), 0u);
  EXPECT_EQ(TabRound(stops.size(), &trace), stops) << trace;
  EXPECT_EQ(Output().find("Gtk-CRITICAL"), std::string::npos) << Output();
}

TEST_P(TreeRulesA11yTest, PagesAreNamedPanelsAndCheckBoxesAreLabelledByTheirTexts) {
  const int language = GetParam();
  Object window = Open(language);
  ASSERT_TRUE(window) << Output();
  Object install = Control(window, "push button", InstallText("install_btn", language));
  ASSERT_TRUE(install);

  // The page holding Install Now is a panel named by the heading it shows.
  std::string page;
  for (Object o = install.Parent(); o; o = o.Parent()) {
    const Node n = o.Read();
    if (n.role == "panel" && !n.name.empty()) {
      page = n.name;
      break;
    }
    if (n.role == "frame") break;
  }
  EXPECT_EQ(page, "MorvenneClipforge") << a11y::DescribeAll(window);

  // Each check box is labelled by the text beside it, and that text says
  // what it labels.
  struct Labelled {
    const char* check_box;
    const char* text;
  };
  for (const Labelled& b : {Labelled{"license_checkbox", "license_link"}}) {
    Object box = Control(window, "check box", AccessibleName(b.check_box, language));
    ASSERT_TRUE(box);
    const auto labels = box.Related("labelled-by");
    ASSERT_EQ(labels.size(), 1u) << b.check_box;
    EXPECT_EQ(labels[0].Read().name, InstallText(b.text, language));
    const auto labelled = labels[0].Related("label-for");
    ASSERT_EQ(labelled.size(), 1u);
    EXPECT_TRUE(labelled[0].Is(box));
  }
  Object custom = Control(window, "push button", InstallText("install_setting", language));
  ASSERT_TRUE(custom && custom.DoAction());
  Object agree = Control(window, "check box", AccessibleName("agree_improvement_checkbox", language));
  ASSERT_TRUE(agree);
  const auto labels = agree.Related("labelled-by");
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].Read().name, InstallText("agree_improvement", language));

  // Every object of the window's own speaks the display language.
  const std::string locale = language == kChinese ? "zh_CN" : "en";
  for (const Found& f : Everything(window)) {
    if (f.node.Has("editable")) continue;  // GTK's own entry speaks the program's locale
    if (!f.node.Has("showing")) continue;
    EXPECT_EQ(f.object.Locale(), locale) << a11y::Describe(f);
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, TreeRulesA11yTest, ::testing::Values(kEnglish, kChinese),
                         [](const auto& info) { return info.param == kEnglish ? "English" : "Chinese"; });

using ComboA11yTest = a11y::A11yTest;

// In the English copy of the skin the combo offers English and Simplified
// Chinese.
TEST_F(ComboA11yTest, TheLanguageComboTellsItsListAndItsChoice) {
  auto app = Start(kEnglish);
  ASSERT_TRUE(app) << Output();
  Object window = MainWindow();
  ASSERT_TRUE(window) << Output();
  Object custom = a11y::WaitFor(window, "push button", InstallText("install_setting", kEnglish), 10s);
  ASSERT_TRUE(custom && custom.DoAction());
  Object combo = a11y::WaitFor(window, "combo box", a11y::LanguageItemName(kEnglish), 10s);
  ASSERT_TRUE(combo) << a11y::DescribeAll(window);

  // Closed: expandable, not expanded; its items are in no list on the screen.
  Node n = combo.Read();
  EXPECT_TRUE(n.Has("expandable"));
  EXPECT_FALSE(n.Has("expanded"));
  auto items = combo.Children();
  ASSERT_EQ(items.size(), 2u);
  for (const Object& item : items) EXPECT_FALSE(item.Read().Has("showing")) << item.Read().name;

  // Opened: expanded, its items showing in rows inside the window.
  a11y::EventRecorder events({"object:state-changed:expanded", "object:selection-changed"});
  ASSERT_TRUE(combo.DoAction());
  EXPECT_TRUE(a11y::WaitUntil([&] { return combo.Read().Has("expanded"); }, 5s));
  EXPECT_TRUE(events.WaitFor([](const std::string& e) { return e.rfind("object:state-changed:expanded 1 ", 0) == 0; }, 5s))
      << ::testing::PrintToString(events.events());
  ExpectTreeRules(window, "the list open");
  for (const Object& item : combo.Children()) EXPECT_TRUE(item.Read().Has("showing")) << item.Read().name;

  // Choosing Simplified Chinese: the list closes, the combo says its
  // selection changed and speaks the new language, and the window's texts
  // and locale follow.
  Object chinese;
  for (Object& item : combo.Children()) {
    if (item.Read().name == a11y::LanguageItemName(kChinese)) chinese = std::move(item);
  }
  ASSERT_TRUE(chinese);
  ASSERT_TRUE(chinese.DoAction());
  EXPECT_TRUE(events.WaitFor([](const std::string& e) { return e.rfind("object:selection-changed", 0) == 0; }, 5s))
      << ::testing::PrintToString(events.events());
  EXPECT_TRUE(a11y::WaitUntil([&] { return combo.Read().name == a11y::LanguageItemName(kChinese); }, 5s))
      << combo.Read().name;
  EXPECT_TRUE(a11y::WaitUntil([&] { return !combo.Read().Has("expanded"); }, 5s));
  for (const Object& item : combo.Children()) EXPECT_FALSE(item.Read().Has("showing")) << item.Read().name;
  EXPECT_TRUE(a11y::WaitFor(window, "push button", InstallText("install_btn", kChinese), 5s));
  EXPECT_EQ(combo.Locale(), "zh_CN");
}

}  // namespace
