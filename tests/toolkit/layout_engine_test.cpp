/*
 * Compares the rectangles that the layout engine gives to named controls with fixed pixel tables,
 * for three shipped layouts. Each test opens its own headless window, and most then change a tab
 * page, a height, a visibility or the window size and compare again. The table helper brings the
 * layout up to date itself; the scrolling test does so by hand after selecting a page or changing
 * a height. Rectangles are written as left, top, right, bottom in window coordinates.
 */
#include <gtest/gtest.h>

#include "toolkit/layout_engine.h"
#include "toolkit_test_util.h"

namespace {

using toolkit::Rect;
using toolkit_test::OpenShipped;

// One row of a table. An empty rectangle states that the control must take no space, as for hidden
// controls and pages that are not selected.
struct Placement {
  const char* control;
  Rect rect;
};

void ExpectPlacements(toolkit::WindowHost& host, std::initializer_list<Placement> table) {
  host.EnsureLayout();
  for (const Placement& p : table) {
    const toolkit::Control* c = host.FindControl(p.control);
    // A missing control ends the whole table, because its rectangle is read next. A wrong
    // rectangle is only recorded, so the remaining rows are still compared.
    ASSERT_TRUE(c) << p.control;
    EXPECT_EQ(c->rect(), p.rect) << p.control << " is at " << c->rect().left << "," << c->rect().top
                                 << "," << c->rect().right << "," << c->rect().bottom;
  }
}

TEST(LayoutEngineTest, SettingPageControlsSitWhereTheLayoutsPutThem) {
  auto host = OpenShipped("InstallMainWnd.xml");
  ASSERT_TRUE(host);
  EXPECT_EQ(host->size(), (toolkit::Size{650, 560}));
  // The values fit together: the upper part of 360 and set_layout of 200 fill the height of 560,
  // and install_btn, 200 wide, starts at (650 - 200) / 2 = 225.
  ExpectPlacements(*host, {
      {"backgroudlayout", {0, 0, 650, 360}},
      {"minbtn", {600, 5, 620, 25}},
      {"closebtn", {625, 5, 645, 25}},
      {"text_product_name", {0, 136, 650, 164}},
      {"text_fail_retry", {0, 180, 650, 209}},
      {"page_layout", {0, 209, 650, 360}},
      {"install_btn", {225, 209, 425, 249}},
      {"license_checkbox", {30, 299, 50, 319}},
      {"license_link", {58, 299, 478, 319}},
      {"install_setting", {486, 299, 620, 319}},
      {"set_layout", {0, 360, 650, 560}},
      {"select_language_text", {30, 374, 620, 398}},
      {"language_combox", {30, 398, 330, 426}},
      {"install_path_text", {30, 434, 620, 458}},
      {"install_file_path_edit", {30, 458, 500, 486}},
      {"browser_btn", {510, 458, 620, 486}},
      {"agree_improvement_checkbox", {30, 498, 50, 518}},
      {"agree_improvement", {58, 498, 620, 518}},
      // Hidden controls and pages that are not selected take no space.
      {"space_need", {}},
      {"anima_text_1", {}},
      {"start_app", {}},
      {"license_text", {}},
      {"image_play", {}},
  });
}

TEST(LayoutEngineTest, TabChangesRelayout) {
  auto host = OpenShipped("InstallMainWnd.xml");
  ASSERT_TRUE(host);
  // The second page of page_layout replaces the first, so start_app gets exactly the place
  // install_btn had.
  host->FindControl("page_layout")->SelectItem(1);
  ExpectPlacements(*host, {
      {"install_btn", {}},
      {"start_app", {225, 209, 425, 249}},
      {"img_warning", {30, 261, 54, 285}},
      {"text_fail_advice", {60, 261, 620, 349}},
  });
  host->FindControl("main_tablayout")->SelectItem(1);
  // The outer tab hides the whole page that held start_app. The dots are 6 wide with gaps of 10,
  // so the row runs from 306 to 344 and is centred on 325, half the window width.
  ExpectPlacements(*host, {
      {"start_app", {}},
      {"image_play", {1, 1, 649, 301}},
      // The floating row of dots, 284 below the top of the carousel area.
      {"image_play_option1", {306, 285, 312, 291}},
      {"image_play_option2", {322, 285, 328, 291}},
      {"image_play_option3", {338, 285, 344, 291}},
      {"install_progress", {30, 312, 620, 318}},
      {"install_label", {30, 318, 410, 352}},
      {"install_minbtn", {510, 321, 620, 349}},
  });
}

TEST(LayoutEngineTest, FixedHeightVisibilityAndWindowSizeRelayout) {
  auto host = OpenShipped("InstallMainWnd.xml");
  ASSERT_TRUE(host);
  host->FindControl("text_product_name")->SetFixedHeight(40);
  // The product name was 28 high (136 to 164). At 40 it pushes what follows down by 12, from 180
  // to 192.
  ExpectPlacements(*host, {{"text_fail_retry", {0, 192, 650, 221}}});

  // Showing the hidden row pushes the checkbox row down by its height.
  host->FindControl("space_need")->parent()->SetVisible(true);
  // The visibility is set on the parent, as it is the row that is hidden. The row is 18 high, so
  // the checkbox moves from 498 to 516.
  ExpectPlacements(*host, {{"space_need", {30, 486, 180, 504}},
                           {"agree_improvement_checkbox", {30, 516, 50, 536}}});

  // The compact window keeps the top 360 pixels in place.
  host->Resize(650, 360);
  ExpectPlacements(*host, {{"backgroudlayout", {0, 0, 650, 360}}, {"closebtn", {625, 5, 645, 25}}});
  host->Resize(400, 360);
  // The button keeps its distance of 5 to the right edge: 400 - 5 = 395.
  ExpectPlacements(*host, {{"closebtn", {375, 5, 395, 25}}});
}

TEST(LayoutEngineTest, LicencePanelScrollsItsFixedHeightContent) {
  auto host = OpenShipped("InstallMainWnd.xml");
  ASSERT_TRUE(host);
  toolkit::Control* panel_tabs = host->FindControl("set_layout");
  panel_tabs->SelectItem(0);
  host->EnsureLayout();
  toolkit::Control* content = host->FindControl("license_text_layout");
  toolkit::Control* panel = content->parent();
  // Inset 30,20,30,20 leaves 160 pixels of the 200 for the 1590 of content.
  EXPECT_EQ(panel->scroll_range(), 1590 - 160);
  // The insets leave 650 - 60 = 590 of width, and the scroll bar takes 9 of it, giving 581. The
  // top is the panel's 360 plus the inset of 20.
  EXPECT_EQ(content->rect(), (Rect{30, 380, 30 + 581, 380 + 1590})) << "width minus the 9-pixel bar";
  EXPECT_EQ(host->FindControl("license_text")->rect().width(), 580);

  host->Wheel({300, 450}, 2);
  // Two wheel steps move 40 pixels each, and the content shifts up by the same amount, from 380 to
  // 300.
  EXPECT_EQ(panel->scroll_y(), 80);
  EXPECT_EQ(content->rect().top, 300);
  host->Wheel({300, 450}, -10);
  // Ten steps back would be 400 pixels, more than the 80 scrolled, so the position stops at 0.
  EXPECT_EQ(panel->scroll_y(), 0);

  // Drag the thumb to the bottom of the track.
  const Rect thumb = toolkit::ScrollThumbRect(*panel);
  ASSERT_FALSE(thumb.empty());
  host->MouseDown(thumb.Centre());
  // 500 pixels is more than the panel's height, so the drag must be held at the end of the range.
  host->MouseMove({thumb.Centre().x, thumb.Centre().y + 500});
  host->MouseUp({thumb.Centre().x, thumb.Centre().y + 500});
  EXPECT_EQ(panel->scroll_y(), panel->scroll_range());

  // A shorter licence: the range follows the fixed height.
  content->SetFixedHeight(500);
  host->EnsureLayout();
  EXPECT_EQ(panel->scroll_range(), 500 - 160);
  // The drag had left the position at 1430. The range shrinks to 340, and the position must be
  // pulled back with it.
  EXPECT_EQ(panel->scroll_y(), 500 - 160);
  content->SetFixedHeight(100);
  host->EnsureLayout();
  // 100 pixels fit into the 160 visible ones. The range becomes 0 instead of negative, and the
  // content gets the 9 pixels of the bar back.
  EXPECT_EQ(panel->scroll_range(), 0);
  EXPECT_EQ(content->rect().width(), 590) << "no scroll bar when the content fits";
}

TEST(LayoutEngineTest, MessageBoxAndWaitingWindowLayouts) {
  auto box = OpenShipped("MessageBox.xml");
  ASSERT_TRUE(box);
  ExpectPlacements(*box, {
      {"minbtn", {}},
      {"closebtn", {475, 5, 495, 25}},
      {"iconimage", {40, 50, 80, 90}},
      {"msg_describe", {100, 50, 460, 140}},
      {"btn_yes", {220, 142, 330, 170}},
      {"btn_no", {350, 142, 460, 170}},
  });
  auto wait = OpenShipped("transWnd.xml");
  ASSERT_TRUE(wait);
  // The version text is 200 wide and centred in 320, which puts its left edge at 60.
  ExpectPlacements(*wait, {{"foreImage", {0, 0, 320, 320}}, {"version", {60, 176, 260, 204}}});
}

}  // namespace
