// Drawing at the screen's scale factor: twice the pixels at 200 %, with
// texts drawn at that density rather than enlarged afterwards.
#include <gtest/gtest.h>

#include "toolkit_test_util.h"

namespace {

TEST(Scale, TwoHundredPercentDrawsTwiceThePixelsAndSharpText) {
  auto window1 = toolkit::LoadWindow(*toolkit::SkinPackage(), "MessageBox.xml");
  auto window2 = toolkit::LoadWindow(*toolkit::SkinPackage(), "MessageBox.xml");
  ASSERT_TRUE(window1 && window2);
  toolkit::HeadlessHost normal(std::move(window1));
  toolkit::HeadlessHost dense(std::move(window2), {1920, 1080}, 2);
  for (toolkit::HeadlessHost* host : {&normal, &dense}) {
    host->FindControl("msg_describe")->SetText("Are you sure you want to cancel the installation?");
  }
  EXPECT_EQ(dense.scale(), 2);
  const toolkit::Image& image = dense.Snapshot();
  EXPECT_EQ(image.width(), 2 * 500);
  EXPECT_EQ(image.height(), 2 * 190);
  EXPECT_EQ(normal.Snapshot().width(), 500);
  // The same picture where it is flat: the background and the close button.
  EXPECT_EQ(dense.PixelAt({200, 170}), normal.PixelAt({200, 170}));
  const toolkit::Rect close = normal.FindControl("closebtn")->rect();
  EXPECT_EQ(dense.FindControl("closebtn")->rect(), close) << "the layout is in window units";

  // In the text, the device pixels of one window unit differ from each
  // other: the glyphs were drawn at the higher density.
  const toolkit::Rect text = dense.FindControl("msg_describe")->rect();
  cairo_surface_flush(image.surface());
  const unsigned char* data = cairo_image_surface_get_data(image.surface());
  const int stride = cairo_image_surface_get_stride(image.surface());
  auto device = [&](int x, int y) { return reinterpret_cast<const uint32_t*>(data + y * stride)[x]; };
  int finer_units = 0;
  for (int y = text.top; y < text.top + 30; ++y) {
    for (int x = text.left; x < text.left + 200; ++x) {
      const uint32_t a = device(2 * x, 2 * y);
      if (a != device(2 * x + 1, 2 * y) || a != device(2 * x, 2 * y + 1) || a != device(2 * x + 1, 2 * y + 1)) {
        ++finer_units;
      }
    }
  }
  EXPECT_GT(finer_units, 50);
}

}  // namespace
