// What screen readers are told about the shipped windows, worked out without
// a display: roles, names (visible texts, the skin's accname and the
// language files' accessible names), which controls stand in the tree, and
// the keys added for people who do not use a mouse.
#include <gtest/gtest.h>

#include "toolkit/accessibility.h"
#include "toolkit/layout_parser.h"
#include "toolkit/skin_package.h"
#include "toolkit_test_util.h"
#include "ui/language_table.h"

namespace {

using toolkit::AccessibleRole;
using toolkit::Key;
using toolkit_test::OpenShipped;

std::vector<std::string> Describe(const std::vector<toolkit::Control*>& controls) {
  std::vector<std::string> out;
  for (const toolkit::Control* c : controls) {
    out.push_back(std::string(toolkit::RoleName(toolkit::RoleOf(*c))) + " " + toolkit::AccessibleName(*c));
  }
  return out;
}

// The accessible objects below a control, depth first, as "role name".
void Walk(const toolkit::Control& c, std::vector<std::string>& out) {
  for (toolkit::Control* child : toolkit::AccessibleChildren(c)) {
    out.push_back(std::string(toolkit::RoleName(toolkit::RoleOf(*child))) + " " + toolkit::AccessibleName(*child));
    Walk(*child, out);
  }
}

std::vector<std::string> Tree(toolkit::WindowHost& host) {
  std::vector<std::string> out;
  Walk(*host.window().root(), out);
  return out;
}

TEST(Accessibility, TheSettingPageAsAScreenReaderReadsIt) {
  auto host = OpenShipped("InstallMainWnd.xml");
  ASSERT_TRUE(host);
  host->FindControl("install_btn")->SetText("Install Now");
  host->FindControl("license_link")->SetText("I have read and agree to the {a}License Agreement{/a}");
  host->FindControl("install_setting")->SetText("Custom Install");
  host->FindControl("language_combox")->SelectItem(2, false);
  const auto tree = Tree(*host);
  // Tab layouts are looked through to their shown page; the page is a
  // panel named by its heading. The decorative logo, empty labels, spacers
  // and the hidden licence sources are left out.
  const std::vector<std::string> expected = {
      "panel MorvenneClipforge",
      "push button Minimize",
      "push button Close",
      "label MorvenneClipforge",
      "push button Install Now",
      "check box I agree to the License Agreement",
      "label I have read and agree to the License Agreement",
      "push button Custom Install",
      "combo box 简体中文",
      "list item 简体中文",
      "entry Installation folder",
      "push button ",
      "check box Join the User Experience Improvement Program",
  };
  EXPECT_EQ(tree, expected);
}

TEST(Accessibility, PageSwitchesAndHiddenControlsChangeTheChildren) {
  auto host = OpenShipped("InstallMainWnd.xml");
  ASSERT_TRUE(host);
  toolkit::Control* pages = host->FindControl("page_layout");
  ASSERT_EQ(toolkit::RoleOf(*pages), AccessibleRole::None);
  toolkit::Control* page = toolkit::AccessibleParent(*pages);
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(toolkit::RoleOf(*page), AccessibleRole::Panel);
  auto names = [&] { return Describe(toolkit::AccessibleChildren(*page)); };
  auto has = [&](const std::string& wanted) {
    const auto all = names();
    return std::find(all.begin(), all.end(), wanted) != all.end();
  };
  host->FindControl("install_btn")->SetText("Install Now");
  host->FindControl("start_app")->SetText("Start Now");
  EXPECT_TRUE(has("push button Install Now"));
  EXPECT_FALSE(has("push button Start Now"));
  pages->SelectItem(1);
  EXPECT_FALSE(has("push button Install Now"));
  EXPECT_TRUE(has("push button Start Now"));
  // The finish page: Start, and the failure advice only when it shows.
  host->FindControl("img_warning")->SetVisible(false);
  EXPECT_FALSE(has("image Warning"));
  host->FindControl("text_fail_advice")->SetText("If it fails, {a}download{/a} it.");
  host->FindControl("img_warning")->SetVisible(true);
  EXPECT_TRUE(has("image Warning"));
  EXPECT_TRUE(has("text If it fails, download it."));
  // The accessible parent skips layout containers and unnamed pages.
  EXPECT_EQ(toolkit::AccessibleParent(*host->FindControl("start_app")), page);
  // Try Again is described by the failure text while that shows.
  EXPECT_EQ(toolkit::LabelOf(*host->FindControl("start_app"), toolkit::kAccessibleDescriptionAttribute),
            host->FindControl("text_fail_advice"));
  host->FindControl("text_fail_advice")->SetVisible(false);
  EXPECT_EQ(toolkit::LabelOf(*host->FindControl("start_app"), toolkit::kAccessibleDescriptionAttribute), nullptr);
}

TEST(Accessibility, RolesAndNamesByControlType) {
  auto host = OpenShipped("InstallMainWnd.xml");
  ASSERT_TRUE(host);
  struct Case {
    const char* control;
    AccessibleRole role;
  };
  const Case cases[] = {
      {"install_btn", AccessibleRole::PushButton},       {"license_checkbox", AccessibleRole::CheckBox},
      {"image_play_option1", AccessibleRole::RadioButton}, {"language_combox", AccessibleRole::ComboBox},
      {"install_file_path_edit", AccessibleRole::Entry}, {"select_language_text", AccessibleRole::Label},
      {"license_link", AccessibleRole::Label},           {"license_text", AccessibleRole::Text},
      {"license_english", AccessibleRole::Text},         {"install_progress", AccessibleRole::ProgressBar},
      {"main_tablayout", AccessibleRole::None},          {"img_logo", AccessibleRole::None},
      {"img_warning", AccessibleRole::Image},
      {"backgroudlayout", AccessibleRole::None},
  };
  for (const Case& c : cases) {
    const toolkit::Control* control = host->FindControl(c.control);
    ASSERT_NE(control, nullptr) << c.control;
    EXPECT_EQ(toolkit::RoleOf(*control), c.role) << c.control;
  }
  // A long text is named by its first line; its text has no markup.
  const toolkit::Control* licence = host->FindControl("license_english");
  EXPECT_EQ(toolkit::AccessibleName(*licence), "MorvenneClipforge End-User License Agreement");
  EXPECT_EQ(toolkit::AccessibleText(*licence).find('{'), std::string::npos);
  // The visible text names a control; the skin's accname only one without
  // a text, and blank ones do not count.
  toolkit::Control* button = host->FindControl("install_btn");
  button->SetAccessibleName("Install the product");
  EXPECT_EQ(toolkit::AccessibleName(*button), "Install the product");
  button->SetText("Install");
  EXPECT_EQ(toolkit::AccessibleName(*button), "Install");
  button->SetText("");
  button->SetAccessibleName("  ");
  EXPECT_EQ(toolkit::AccessibleName(*button), "");
}

TEST(Accessibility, TheShippedSkinNamesEveryControlInEveryLanguage) {
  const toolkit::Archive* skin = toolkit::SkinPackage();
  ASSERT_NE(skin, nullptr);
  for (const char* layout : {"InstallMainWnd.xml", "MessageBox.xml", "MessageBox_down.xml", "transWnd.xml"}) {
    for (int language = 0; language < ui::kLanguageCount; ++language) {
      auto window = toolkit::LoadWindow(*skin, layout);
      ASSERT_TRUE(window) << layout;
      // The layouts' own names are English: every language file names the
      // controls again.
      std::vector<std::string> english;
      for (const toolkit::Control* c : toolkit::UnnamedControls(*window->root())) english.push_back(c->name());
      std::function<void(toolkit::Control&)> strip = [&](toolkit::Control& c) {
        c.SetAttribute(toolkit::kAccessibleNameAttribute, "");
        for (const auto& child : c.children()) strip(*child);
      };
      strip(*window->root());
      ui::ApplyAccessibleNames(*window, language);
      // Buttons whose text the language file gives are named by it; the
      // others must be named there.
      std::vector<std::string> unnamed;
      for (const toolkit::Control* c : toolkit::UnnamedControls(*window->root())) {
        if (c->kind() == toolkit::ControlKind::Button && !ui::GetLanguageText("install_page", c->name(), language).empty()) {
          continue;
        }
        if (c->kind() == toolkit::ControlKind::Button && c->name().rfind("btn_", 0) == 0) continue;  // box texts
        if (c->kind() == toolkit::ControlKind::Combo) continue;  // named by its selected item
        unnamed.push_back(c->name());
      }
      EXPECT_TRUE(unnamed.empty()) << layout << " in language " << language << ": "
                                   << ::testing::PrintToString(unnamed);
      (void)english;
    }
  }
}

TEST(Accessibility, UpAndDownChooseLanguagesEscapeClicksTheEscapeControl) {
  auto host = OpenShipped("InstallMainWnd.xml");
  ASSERT_TRUE(host);
  host->Resize(650, 560);
  host->Show();
  auto seen = toolkit_test::Record(*host);
  toolkit::Control* combo = host->FindControl("language_combox");
  for (int i = 0; i < combo->ItemCount(); ++i) combo->ItemAt(i)->SetVisible(i == 0 || i == 2 || i == 5);
  combo->SelectItem(0, false);
  host->SetFocus(combo);
  // Down and Up step over hidden items and stop at the ends.
  EXPECT_TRUE(host->KeyPress(Key::Down));
  EXPECT_EQ(combo->CurrentSelection(), 2);
  EXPECT_TRUE(host->KeyPress(Key::Down));
  EXPECT_EQ(combo->CurrentSelection(), 5);
  EXPECT_TRUE(host->KeyPress(Key::Down));
  EXPECT_EQ(combo->CurrentSelection(), 5);
  EXPECT_TRUE(host->KeyPress(Key::Up));
  EXPECT_EQ(combo->CurrentSelection(), 2);
  EXPECT_EQ(toolkit_test::Types(*seen), (std::vector<std::string>{"itemselect:language_combox",
                                                                    "itemselect:language_combox",
                                                                    "itemselect:language_combox"}));
  // The open list: Down marks the next item, Enter chooses it, Escape
  // closes the list without choosing.
  seen->clear();
  EXPECT_TRUE(host->KeyPress(Key::Enter));
  ASSERT_NE(host->drop_list(), nullptr);
  EXPECT_TRUE(host->KeyPress(Key::Down));
  EXPECT_TRUE(host->KeyPress(Key::Enter));
  EXPECT_EQ(host->drop_list(), nullptr);
  EXPECT_EQ(combo->CurrentSelection(), 5);
  EXPECT_TRUE(host->KeyPress(Key::Enter));
  EXPECT_TRUE(host->KeyPress(Key::Up));
  EXPECT_TRUE(host->KeyPress(Key::Escape));
  EXPECT_EQ(host->drop_list(), nullptr);
  EXPECT_EQ(combo->CurrentSelection(), 5);
  EXPECT_EQ(toolkit_test::Types(*seen), (std::vector<std::string>{"dropdown:language_combox",
                                                                    "itemselect:language_combox",
                                                                    "dropdown:language_combox"}));
  // Escape clicks the escape control as the mouse would: not while it is
  // disabled.
  seen->clear();
  toolkit::Control* close = host->FindControl("closebtn");
  host->SetEscapeControl(close);
  EXPECT_TRUE(host->KeyPress(Key::Escape));
  EXPECT_EQ(toolkit_test::Types(*seen), std::vector<std::string>{"click:closebtn"});
  close->SetEnabled(false);
  EXPECT_TRUE(host->KeyPress(Key::Escape));
  EXPECT_EQ(seen->size(), 1u);
}

// Tab stops are what is inside the window: the lower panel folded away
// below the window's edge, a page not shown and the slideshow's dots take
// no focus; disabled controls neither.
TEST(Accessibility, TabReachesOnlyWhatIsInsideTheWindow) {
  auto host = OpenShipped("InstallMainWnd.xml");
  ASSERT_TRUE(host);
  host->Show();
  host->FindControl("license_link")->SetText("I agree to the {a}License Agreement{/a}");
  // A round of Tab from no focus: control names, a link as "name#index".
  auto round = [&] {
    std::vector<std::string> names;
    host->SetFocus(nullptr);
    for (toolkit::Control* c = host->MoveFocus(true); c && names.size() < 40; c = host->MoveFocus(true)) {
      const std::string name = host->focus_link() >= 0 ? c->name() + "#" + std::to_string(host->focus_link()) : c->name();
      if (!names.empty() && names.front() == name) break;
      names.push_back(name);
    }
    return names;
  };
  const std::vector<std::string> folded = {"minbtn", "closebtn", "install_btn", "license_checkbox", "license_link#0",
                                           "install_setting"};
  host->Resize(650, 360);
  EXPECT_EQ(round(), folded);
  EXPECT_FALSE(host->TakesFocus(*host->FindControl("language_combox")));
  EXPECT_TRUE(host->OnScreenPart(*host->FindControl("language_combox")).empty());
  host->Resize(650, 560);
  EXPECT_EQ(round(), (std::vector<std::string>{"minbtn", "closebtn", "install_btn", "license_checkbox",
                                               "license_link#0", "install_setting", "language_combox",
                                               "install_file_path_edit", "browser_btn", "agree_improvement_checkbox"}));
  // Partly inside the window: on the screen, clipped to the window.
  host->Resize(650, 410);
  const toolkit::Rect part = host->OnScreenPart(*host->FindControl("language_combox"));
  EXPECT_FALSE(part.empty());
  EXPECT_EQ(part.bottom, 410);
  host->Resize(650, 360);
  host->FindControl("install_btn")->SetEnabled(false);
  EXPECT_FALSE(host->TakesFocus(*host->FindControl("install_btn")));
  EXPECT_EQ(round(), (std::vector<std::string>{"minbtn", "closebtn", "license_checkbox", "license_link#0",
                                               "install_setting"}));
  // The install page: its dots are clicked, not tabbed to.
  host->FindControl("main_tablayout")->SelectItem(1);
  toolkit::Control* dot = host->FindControl("image_play_option1");
  EXPECT_FALSE(host->OnScreenPart(*dot).empty());
  EXPECT_FALSE(host->TakesFocus(*dot));
  EXPECT_EQ(round(), std::vector<std::string>{"install_minbtn"});
}

// The licence panel: its text is a Tab stop that the keys scroll, and
// Enter on a focused link follows it.
TEST(Accessibility, TheLicenceIsReadAndScrolledFromTheKeyboard) {
  auto host = OpenShipped("InstallMainWnd.xml");
  ASSERT_TRUE(host);
  host->Show();
  auto seen = toolkit_test::Record(*host);
  toolkit::Control* link = host->FindControl("license_link");
  link->SetText("I agree to the {a}License Agreement{/a}");
  host->FindControl("set_layout")->SelectItem(0);
  toolkit::Control* licence = host->FindControl("license_text");
  licence->SetText(host->FindControl("license_english")->Text());
  host->Resize(650, 560);
  host->EnsureLayout();
  toolkit::Control* scroller = licence->parent()->parent();
  ASSERT_GT(scroller->scroll_range(), 0);
  EXPECT_TRUE(host->TakesFocus(*licence));
  host->SetFocus(nullptr);
  while (host->MoveFocus(true) != licence && host->focus()) {
  }
  ASSERT_EQ(host->focus(), licence);
  EXPECT_EQ(host->focus_link(), -1);
  struct Step {
    Key key;
    bool moves_down;
  };
  for (const Step& step : {Step{Key::Down, true}, Step{Key::PageDown, true}, Step{Key::Up, false},
                           Step{Key::End, true}, Step{Key::PageUp, false}, Step{Key::Home, false}}) {
    const int before = scroller->scroll_y();
    EXPECT_TRUE(host->KeyPress(step.key));
    EXPECT_TRUE(step.moves_down ? scroller->scroll_y() > before : scroller->scroll_y() < before)
        << static_cast<int>(step.key) << ": " << before << " -> " << scroller->scroll_y();
  }
  EXPECT_EQ(scroller->scroll_y(), 0);
  // Enter on the focused link follows it, as a click does.
  host->SetFocusLink(*link, 0);
  EXPECT_EQ(host->focus(), link);
  seen->clear();
  EXPECT_TRUE(host->KeyPress(Key::Enter));
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0].type, "link");
  // The focus on the text itself drops the link's.
  host->SetFocus(link);
  EXPECT_EQ(host->focus_link(), -1);
}

TEST(Accessibility, ClickControlRunsTheMouseClickPath) {
  auto host = OpenShipped("InstallMainWnd.xml");
  ASSERT_TRUE(host);
  host->Show();
  auto seen = toolkit_test::Record(*host);
  toolkit::Control* box = host->FindControl("license_checkbox");
  ASSERT_TRUE(host->ClickControl(*box));
  EXPECT_FALSE(box->IsSelected());
  EXPECT_EQ(toolkit_test::Types(*seen), (std::vector<std::string>{"click:license_checkbox",
                                                                    "selectchanged:license_checkbox"}));
  // Not while disabled, hidden, on another page or while a box is open.
  seen->clear();
  box->SetEnabled(false);
  EXPECT_FALSE(host->ClickControl(*box));
  box->SetEnabled(true);
  EXPECT_FALSE(host->ClickControl(*host->FindControl("start_app")));
  host->BlockInput();
  EXPECT_FALSE(host->ClickControl(*box));
  host->UnblockInput();
  EXPECT_TRUE(seen->empty());
  // A link of a text sends "link" with its index.
  toolkit::Control* link = host->FindControl("license_link");
  link->SetText("I agree to the {a}License Agreement{/a}");
  EXPECT_TRUE(host->FollowLink(*link, 0));
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0].type, "link");
  EXPECT_EQ((*seen)[0].wparam, 0);
}

TEST(Accessibility, TheFocusRingIsDrawnAroundTheFocusedControl) {
  auto host = OpenShipped("InstallMainWnd.xml");
  ASSERT_TRUE(host);
  host->Show();
  toolkit::Control* install = host->FindControl("install_btn");
  install->SetText("Install Now");
  const toolkit::Rect r = install->rect();
  ASSERT_FALSE(r.empty());
  // Along the ring's top edge, just inside the button.
  auto edge = [&] {
    std::vector<uint32_t> row;
    for (int x = r.left + 3; x < r.right - 3; ++x) row.push_back(host->PixelAt({x, r.top + 2}));
    return row;
  };
  const auto without = edge();
  // A focus the program gives (at start, with a page) is not drawn while
  // the keyboard has not been used: mouse users see no change.
  host->SetFocus(install);
  EXPECT_EQ(edge(), without);
  // Once a key was pressed, it is.
  host->KeyPress(toolkit::Key::Tab);
  host->SetFocus(install);
  const auto with = edge();
  ASSERT_TRUE(host->SavePng(std::string(TOOLKIT_TEST_OUTPUT_DIR) + "/focus_ring.png"));
  size_t changed = 0;
  for (size_t i = 0; i < with.size(); ++i) changed += with[i] != without[i];
  // The whole edge: white and dark dashes.
  EXPECT_GT(changed, with.size() * 3 / 4);
}

}  // namespace
