/*
 * Sends mouse and key input to the main window in a headless host and checks the notifications,
 * selection, focus, drop list and pixels that result. The fixture gives each test a freshly opened
 * window with a recorder attached. Tests turn control names into points through the current
 * layout, send the input and compare what was recorded. The record keeps growing, so tests that
 * check several actions clear it in between. Input is handled within the call, so nothing here
 * waits.
 */
#include <gtest/gtest.h>

#include "toolkit_test_util.h"

namespace {

using toolkit::Point;
using toolkit::Rect;
using toolkit_test::OpenShipped;
using toolkit_test::Record;
using toolkit_test::Types;

// Holds the window and the list its recorder fills. Recording starts after Show, so notifications
// raised while the window opens do not count.
class MainWindowInput : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = OpenShipped("InstallMainWnd.xml");
    ASSERT_TRUE(host_);
    host_->Show();
    seen_ = Record(*host_);
  }
  Point CentreOf(const char* name) {
    // Rectangles can be stale after a change of text, tab page or visibility, so the layout is
    // brought up to date before one is read.
    host_->EnsureLayout();
    return host_->FindControl(name)->rect().Centre();
  }
  std::unique_ptr<toolkit::HeadlessHost> host_;
  std::shared_ptr<std::vector<toolkit_test::Recorded>> seen_;
};

TEST_F(MainWindowInput, ClickAtAButtonCentreRaisesOneClick) {
  for (const char* name : {"install_btn", "install_setting", "browser_btn", "closebtn", "minbtn"}) {
    // With an empty record before each click, comparing against a one-element list also catches a
    // second notification.
    seen_->clear();
    host_->Click(CentreOf(name));
    EXPECT_EQ(Types(*seen_), std::vector<std::string>{std::string("click:") + name});
  }
  // Press on a button, release elsewhere: no click.
  seen_->clear();
  host_->MouseDown(CentreOf("install_btn"));
  // The release point is far left of install_btn, which starts at x 225.
  host_->MouseUp({5, 340});
  EXPECT_TRUE(seen_->empty());
  // A disabled button takes no click.
  host_->FindControl("install_btn")->SetEnabled(false);
  host_->Click(CentreOf("install_btn"));
  EXPECT_TRUE(seen_->empty());
}

TEST_F(MainWindowInput, HoverAndPressStatesFollowTheMouse) {
  host_->MouseMove(CentreOf("install_btn"));
  EXPECT_EQ(host_->hot(), host_->FindControl("install_btn"));
  // Empty caption area: no control there becomes hot, so the earlier one has to be dropped.
  host_->MouseMove({5, 200});
  EXPECT_EQ(host_->hot(), nullptr);
  host_->MouseMove(CentreOf("browser_btn"));
  // Leaving the window brings no new position, so the hot control must be cleared by this event
  // alone.
  host_->MouseLeave();
  EXPECT_EQ(host_->hot(), nullptr);
}

TEST_F(MainWindowInput, CheckboxClickNotifiesBeforeItsStateChanges) {
  toolkit::Control* box = host_->FindControl("license_checkbox");
  ASSERT_TRUE(box->IsSelected());
  host_->Click(CentreOf("license_checkbox"));
  // At least one and not exactly one, because a toggle also raises selectchanged after its click.
  ASSERT_GE(seen_->size(), 1u);
  EXPECT_EQ((*seen_)[0].type, "click");
  // The recorder stores the selection at the moment of the notification. On the first click it
  // holds true while the box itself ends up false, and on the second click the other way round.
  EXPECT_TRUE((*seen_)[0].selected_at_notify) << "the handler sees the state before the click";
  EXPECT_FALSE(box->IsSelected());
  seen_->clear();
  host_->Click(CentreOf("license_checkbox"));
  ASSERT_GE(seen_->size(), 1u);
  EXPECT_FALSE((*seen_)[0].selected_at_notify);
  EXPECT_TRUE(box->IsSelected());
}

TEST_F(MainWindowInput, OptionsOfOneGroupExcludeEachOther) {
  // The options sit on the second page. A page that is not selected takes no space, so their
  // centres would be useless without this.
  host_->FindControl("main_tablayout")->SelectItem(1);
  const char* names[] = {"image_play_option1", "image_play_option2", "image_play_option3"};
  // Running from the third option back to the first means that each later click lands on an
  // unselected option, so a selectchanged is due every time.
  for (const char* clicked : {"image_play_option3", "image_play_option2", "image_play_option1"}) {
    seen_->clear();
    host_->Click(CentreOf(clicked));
    EXPECT_EQ(Types(*seen_), (std::vector<std::string>{std::string("click:") + clicked,
                                                       std::string("selectchanged:") + clicked}));
    for (const char* name : names) {
      EXPECT_EQ(host_->FindControl(name)->IsSelected(), std::string(name) == clicked) << name;
    }
  }
}

TEST_F(MainWindowInput, ComboShowsOnlyVisibleItemsAndReportsItemselect) {
  toolkit::Control* combo = host_->FindControl("language_combox");
  combo->ItemAt(0)->SetVisible(true);   // English
  combo->ItemAt(11)->SetVisible(true);  // Korean
  host_->Click(CentreOf("language_combox"));
  const toolkit::DropList* drop = host_->drop_list();
  ASSERT_TRUE(drop);
  // The list holds combo indexes, not row numbers. Item 2 was visible already, and with 0 and 11
  // switched on the rows 0, 1 and 2 stand for items 0, 2 and 11.
  EXPECT_EQ(drop->items, (std::vector<int>{0, 2, 11}));
  EXPECT_EQ(drop->rect.top, combo->rect().bottom) << "opens below the combo";
  EXPECT_EQ(drop->rect.width(), 300);
  EXPECT_EQ(drop->rect.height(), 3 * drop->item_height);

  // The third row is the Korean item.
  seen_->clear();
  // Row n starts n item heights below the top of the list, so two heights plus 5 pixels is inside
  // the third row.
  const Point row3{drop->rect.left + 20, drop->rect.top + 2 * drop->item_height + 5};
  host_->MouseMove(row3);
  EXPECT_EQ(host_->drop_list()->hot, 2);
  host_->Click(row3);
  EXPECT_EQ(host_->drop_list(), nullptr);
  ASSERT_EQ(seen_->size(), 1u);
  EXPECT_EQ((*seen_)[0].type, "itemselect");
  EXPECT_EQ((*seen_)[0].sender, "language_combox");
  // The hot value above counts rows, but the notification carries the combo index: row 2 is
  // reported as item 11.
  EXPECT_EQ((*seen_)[0].wparam, 11);
  EXPECT_EQ(combo->CurrentSelection(), 11);

  // A click outside closes the list without selecting; Escape closes it too.
  seen_->clear();
  host_->Click(CentreOf("language_combox"));
  host_->Click({600, 540});
  EXPECT_EQ(host_->drop_list(), nullptr);
  host_->Click(CentreOf("language_combox"));
  EXPECT_TRUE(host_->KeyPress(toolkit::Key::Escape));
  EXPECT_EQ(host_->drop_list(), nullptr);
  // Each opening reports one dropdown, and neither way of closing adds a notification.
  EXPECT_EQ(Types(*seen_), (std::vector<std::string>{"dropdown:language_combox", "dropdown:language_combox"}));
}

TEST_F(MainWindowInput, OpenComboListDrawsItsItemTextOnEveryRepaint) {
  host_->Click(CentreOf("language_combox"));
  const toolkit::DropList* drop = host_->drop_list();
  ASSERT_TRUE(drop);
  // One pixel is cut off on each side so that the border of the list is not counted as text.
  const Rect row{drop->rect.left + 1, drop->rect.top + 1, drop->rect.right - 1,
                 drop->rect.top + drop->item_height - 1};
  auto dark_pixels = [&] {
    int n = 0;
    for (int y = row.top; y < row.bottom; ++y)
      for (int x = row.left; x < row.right; ++x) {
        const uint32_t p = host_->PixelAt({x, y});
        // A pixel counts as dark only if red, green and blue are each below 0x80; the comparison
        // adds 1 or 0.
        n += ((p >> 16) & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80 && (p & 0xFF) < 0x80;
      }
    return n;
  };
  EXPECT_GT(dark_pixels(), 10) << "the item's text";
  // Moving onto the row highlights it and forces another drawing, in which the text must appear
  // again.
  host_->MouseMove(row.Centre());
  ASSERT_EQ(host_->drop_list()->hot, 0);
  EXPECT_GT(dark_pixels(), 10) << "the text again on the highlighted row";
}

TEST_F(MainWindowInput, LinkInsideMarkupIsHitTestedAndReported) {
  toolkit::Control* text = host_->FindControl("license_link");
  text->SetText("{f 3}I have read and accept the {a}Licence Agreement{/a}{/f}");
  // Index 0 is the first {a} in the text. An empty rectangle would make its centre meaningless,
  // hence the fatal check.
  const Rect link = host_->LinkRect(*text, 0);
  ASSERT_FALSE(link.empty());
  EXPECT_GT(link.left, text->rect().left + 20) << "the link follows the plain words";
  EXPECT_EQ(host_->LinkAt(*text, link.Centre()), 0);
  // Same height as the link but 2 pixels from the left edge of the text, so only the horizontal
  // position separates the two results.
  EXPECT_EQ(host_->LinkAt(*text, {text->rect().left + 2, link.Centre().y}), -1);

  host_->Click({text->rect().left + 2, link.Centre().y});
  EXPECT_TRUE(seen_->empty()) << "plain words are not a link";
  host_->Click(link.Centre());
  ASSERT_EQ(seen_->size(), 1u);
  EXPECT_EQ((*seen_)[0].type, "link");
  EXPECT_EQ((*seen_)[0].sender, "license_link");

  // Hovering the link draws it in the hover colour: the rendering changes.
  host_->MouseMove({5, 200});
  // Counts pixels of one colour within the link, ignoring the alpha byte. The pointer was moved
  // away first, because the click had left it on the link and the normal colour would not show.
  auto count_color = [&](uint32_t color) {
    int n = 0;
    for (int y = link.top; y < link.bottom; ++y)
      for (int x = link.left; x < link.right; ++x) n += (host_->PixelAt({x, y}) & 0xFFFFFF) == (color & 0xFFFFFF);
    return n;
  };
  EXPECT_GT(count_color(0xFF28BF74), 0) << "link colour";
  host_->MouseMove(link.Centre());
  EXPECT_GT(count_color(0xFFE18407), 0) << "link hover colour";
}

TEST_F(MainWindowInput, EscapeIsSwallowedAndEnterNotHandled) {
  // The return value says whether the key was handled. Escape counts as handled although the
  // window stays open and visible.
  EXPECT_TRUE(host_->KeyPress(toolkit::Key::Escape));
  EXPECT_FALSE(host_->KeyPress(toolkit::Key::Enter));
  EXPECT_TRUE(host_->visible());
  EXPECT_FALSE(host_->closed());
}

TEST_F(MainWindowInput, EditTakesFocusAndTyping) {
  toolkit::Control* edit = host_->FindControl("install_file_path_edit");
  edit->SetText("/opt");
  host_->Click(CentreOf("install_file_path_edit"));
  EXPECT_EQ(host_->focus(), edit);
  EXPECT_TRUE(host_->KeyPress(toolkit::Key::Other, "/Veltra"));
  EXPECT_TRUE(host_->KeyPress(toolkit::Key::Backspace));
  // "/opt" plus "/Veltra" gives "/opt/Veltra", and Backspace takes off the last letter.
  EXPECT_EQ(edit->Text(), "/opt/Veltr");
  host_->Click({5, 200});
  EXPECT_EQ(host_->focus(), nullptr);
  // The click on empty caption area removed the focus, so typed text has no target and is reported
  // as not handled.
  EXPECT_FALSE(host_->KeyPress(toolkit::Key::Other, "x"));
}

TEST_F(MainWindowInput, CaptionDragsAndBorderResizes) {
  host_->Click({5, 200});  // empty caption area
  EXPECT_EQ(host_->move_requests(), 1);
  host_->Click(CentreOf("install_btn"));  // a button inside the caption area
  // The counters add up over the test, so a value that stays at 1 means this click started no
  // further move.
  EXPECT_EQ(host_->move_requests(), 1);
  host_->Click({600, 420});  // below the caption area
  EXPECT_EQ(host_->move_requests(), 1);
  // In a 650x560 window this point is 2 pixels from the right edge and 1 from the bottom.
  host_->Click({648, 559});  // the resize border, bottom-right
  EXPECT_EQ(host_->resize_requests(), 1);
  // A corner reports two edge flags at once: 4 | 8 is 12.
  EXPECT_EQ(host_->last_resize_edge(), 4 | 8);
}

TEST_F(MainWindowInput, NoInputWhileDisabled) {
  host_->SetInputEnabled(false);
  host_->Click(CentreOf("install_btn"));
  EXPECT_TRUE(seen_->empty());
  host_->SetInputEnabled(true);
  // The same click as before shows that it was the disabled state, not the position, that held it
  // back.
  host_->Click(CentreOf("install_btn"));
  EXPECT_EQ(seen_->size(), 1u);
}

}  // namespace
