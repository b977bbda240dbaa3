// The licence panel's scroll bar drawn from scrollbar.bmp: arrow buttons,
// thumb with its rail, and the arrows scrolling.
#include <gtest/gtest.h>

#include "toolkit/image_ref.h"
#include "toolkit/layout_engine.h"
#include "toolkit_test_util.h"

namespace {

using toolkit::Rect;

// A pixel of scrollbar.bmp as drawn with its magenta mask.
uint32_t BarPixel(int x, int y) {
  toolkit::ImageCache cache(toolkit::SkinPackage());
  toolkit::ImageResolver resolver(cache);
  const toolkit::Image* image = resolver.Resolve(toolkit::ParseImageRef("file='scrollbar.bmp' mask='#FFFF00FF'"));
  if (!image) return 0;
  cairo_surface_flush(image->surface());
  const unsigned char* data = cairo_image_surface_get_data(image->surface());
  return reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(image->surface()))[x];
}

TEST(ScrollBar, ArrowsAndRailComeFromTheBitmapAndTheArrowsScroll) {
  auto host = toolkit_test::OpenShipped("InstallMainWnd.xml");
  ASSERT_TRUE(host);
  host->FindControl("set_layout")->SelectItem(0);
  host->EnsureLayout();
  toolkit::Control* panel = host->FindControl("license_text_layout")->parent();
  ASSERT_GT(panel->scroll_range(), 0);
  const Rect bar = toolkit::ScrollBarRect(*panel);
  const Rect up = toolkit::ScrollButtonRect(*panel, true);
  const Rect down = toolkit::ScrollButtonRect(*panel, false);
  EXPECT_EQ(up, (Rect{bar.left, bar.top, bar.right, bar.top + 9}));
  EXPECT_EQ(down, (Rect{bar.left, bar.bottom - 9, bar.right, bar.bottom}));
  const Rect thumb = toolkit::ScrollThumbRect(*panel);
  EXPECT_GE(thumb.top, up.bottom);
  EXPECT_LE(thumb.bottom, down.top);

  // The arrows are the bitmap's button images, opaque where the mask is not.
  int same = 0;
  int opaque = 0;
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 9; ++x) {
      const uint32_t expected = BarPixel(x, y);
      const uint32_t drawn = host->PixelAt({up.left + x, up.top + y});
      if ((expected >> 24) == 0xFF) {
        ++opaque;
        if (drawn == expected) ++same;
      }
    }
  }
  EXPECT_GT(opaque, 0);
  EXPECT_EQ(same, opaque);
  // The rail sits in the middle of the thumb: the bitmap's rail rows.
  const int rail_top = thumb.top + (thumb.height() - 9) / 2;
  int rail_same = 0;
  int rail_opaque = 0;
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 9; ++x) {
      const uint32_t expected = BarPixel(x, 48 + y);
      if ((expected >> 24) != 0xFF) continue;
      ++rail_opaque;
      if (host->PixelAt({thumb.left + x, rail_top + y}) == expected) ++rail_same;
    }
  }
  EXPECT_GT(rail_opaque, 0);
  EXPECT_EQ(rail_same, rail_opaque);

  // Pressing the arrows scrolls by a line; the top arrow stops at the start.
  host->Click(down.Centre());
  EXPECT_EQ(panel->scroll_y(), 20);
  host->Click(down.Centre());
  EXPECT_EQ(panel->scroll_y(), 40);
  host->Click(up.Centre());
  host->Click(up.Centre());
  host->Click(up.Centre());
  EXPECT_EQ(panel->scroll_y(), 0);
}

}  // namespace
