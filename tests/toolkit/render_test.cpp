/*
 * Paints small layouts into memory and compares pixels with colours worked out from the layout
 * text. The fixture draws its own images with cairo, zips them with the layout and loads the
 * window from that archive, so name lookup, decoding and painting are all exercised together.
 * PixelAt brings the picture up to date before it reads, which matters where repaints are counted.
 * The font and markup tests need no window, and the last test renders a shipped layout.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include "test_support.h"
#include "toolkit/archive.h"
#include "toolkit/fonts.h"
#include "toolkit/markup.h"
#include "toolkit_test_util.h"

namespace {

using toolkit::Point;

// A PNG made with cairo: `paint` draws into a w x h ARGB surface.
template <typename Paint>
std::string MakePng(int w, int h, Paint paint) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  paint(cr);
  // The context is finished before the surface it draws on is written out.
  cairo_destroy(cr);
  std::string out;
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* data, unsigned int length) {
        // Cairo hands over the PNG in pieces, so each is appended. A lambda used as a C callback
        // cannot capture, so the string comes in through closure.
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

// Draws over what is already there, so the order of calls matters: a white 6 x 6 square at 2,2 on
// a blue 10 x 10 one leaves a rim of 2. Whole-number edges keep the colours unblended.
void Fill(cairo_t* cr, double r, double g, double b, int x, int y, int w, int h) {
  cairo_set_source_rgb(cr, r, g, b);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

// Holds the archive behind the window under test. Each test opens one window and keeps the host as
// a local, so the host is gone before these members are destroyed.
class RenderTest : public ::testing::Test {
 protected:
  std::unique_ptr<toolkit::HeadlessHost> Open(const std::string& layout) {
    // strip.png: 40 x 20, left half red, right half magenta (the mask colour).
    const std::string strip = MakePng(40, 20, [](cairo_t* cr) {
      Fill(cr, 1, 0, 0, 0, 0, 20, 20);
      Fill(cr, 1, 0, 1, 20, 0, 20, 20);
    });
    // frame.png: 10 x 10, blue border of 2 around a white centre.
    const std::string frame = MakePng(10, 10, [](cairo_t* cr) {
      Fill(cr, 0, 0, 1, 0, 0, 10, 10);
      Fill(cr, 1, 1, 1, 2, 2, 6, 6);
    });
    bytes_ = testing_support::MakeZip(
        {{"w.xml", layout}, {"skin/", ""}, {"skin/strip.png", strip}, {"skin/frame.png", frame}});
    archive_ = toolkit::Archive::Open(bytes_);
    auto window = toolkit::LoadWindow(*archive_, "w.xml");
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // Callers test the returned pointer instead.
    EXPECT_TRUE(window);
    return window ? std::make_unique<toolkit::HeadlessHost>(std::move(window)) : nullptr;
  }
  // Kept as members so that the bytes and the archive still exist when the host paints after Open
  // has returned. A second Open in the same test would replace both.
  std::vector<unsigned char> bytes_;
  std::unique_ptr<toolkit::Archive> archive_;
};

TEST_F(RenderTest, ColoursBordersAndImageReferences) {
  // The archive holds skin/strip.png and skin/frame.png, while the layout also writes
  // Skin\Strip.PNG and skin\frame.png. Lookup therefore has to ignore case and accept both
  // slashes.
  auto host = Open(R"(<Window size="120,80"><VerticalLayout bkcolor="#FF00FF00">
      <Control float="true" pos="0,0,20,20" bkimage="file='Skin\Strip.PNG' source='0,0,20,20'" />
      <Control float="true" pos="20,0,40,20" bkimage="file='skin/strip.png' source='20,0,40,20' mask='#FFFF00FF'" />
      <Control float="true" pos="40,0,60,20" bkimage="skin\missing.png" bkcolor="#FF0000FF" />
      <Control float="true" pos="0,30,50,80" bkimage="file='skin\frame.png' corner='2,2,2,2'" />
      <Control float="true" pos="60,30,110,70" bordersize="2" bordercolor="#FF123456" />
    </VerticalLayout></Window>)");
  ASSERT_TRUE(host);
  struct Case {
    Point p;
    uint32_t argb;
  };
  // The frame image is 10 x 10 and fills 0,30 to 50,80. With corners of 2 only the outer two
  // pixels on each side stay blue, so 48,78 is the first pixel of the bottom-right corner, while
  // the white 6 x 6 centre is stretched to 46 x 46.
  const Case cases[] = {
      {{5, 5}, 0xFFFF0000},    // source rectangle of the strip, any case of the name
      {{25, 5}, 0xFF00FF00},   // masked colour is transparent: the green background shows
      {{45, 5}, 0xFF0000FF},   // a missing image is skipped, the colour stays
      {{1, 55}, 0xFF0000FF},   // nine-slice: left edge keeps 2 pixels of border
      {{25, 31}, 0xFF0000FF},  // top edge
      {{48, 78}, 0xFF0000FF},  // bottom-right corner
      {{25, 55}, 0xFFFFFFFF},  // stretched centre
      {{60, 50}, 0xFF123456},  // border
      {{61, 31}, 0xFF123456},
      {{80, 50}, 0xFF00FF00},  // inside the border
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host->PixelAt(c.p), c.argb) << c.p.x << "," << c.p.y;
  }
}

TEST_F(RenderTest, TextUsesItsColourAndTheDisabledColour) {
  auto host = Open(R"(<Window size="200,60"><Font id="0" name="Tahoma" size="14" default="true" />
      <VerticalLayout bkcolor="#FFFFFFFF">
      <Button name="b" height="30" text="HHHHHH" textcolor="#FFFF0000" />
      <Label name="l" height="30" text="" textcolor="#FF0000FF" />
    </VerticalLayout></Window>)");
  ASSERT_TRUE(host);
  // Counts exact matches in the rows from top up to, but not including, bottom. The button has
  // rows 0 to 29 and the label 30 to 59. Smoothed glyph edges are blends and do not count, so the
  // tests ask for a minimum and not an exact number.
  auto count = [&](uint32_t argb, int top, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < 200; ++x) n += host->PixelAt({x, y}) == argb;
    return n;
  };
  EXPECT_GT(count(0xFFFF0000, 0, 30), 20);
  EXPECT_EQ(count(0xFF0000FF, 30, 60), 0) << "empty text draws nothing";
  // The disabled colour belongs to the window and takes the place of the button's own red once the
  // button is disabled.
  host->window().SetDisabledTextColor(0xFF00A000);
  host->FindControl("b")->SetEnabled(false);
  EXPECT_EQ(count(0xFFFF0000, 0, 30), 0);
  EXPECT_GT(count(0xFF00A000, 0, 30), 20);
  host->FindControl("l")->SetText("{c #0000FF}blue{/c}");
  EXPECT_GT(count(0xFF0000FF, 30, 60), 0) << "a label without showhtml draws no markup colour";
}

TEST_F(RenderTest, DirectDrawingLastsUntilTheNextRepaint) {
  auto host = Open(R"(<Window size="100,50"><VerticalLayout bkcolor="#FFFFFFFF" /></Window>)");
  ASSERT_TRUE(host);
  ASSERT_TRUE(host->window().images().Add("Frame", toolkit_test::SolidImage(10, 10, 0, 0, 1)));
  // The comma forces the order: Snapshot paints first, then the count is read. Otherwise the first
  // PixelAt below would do that paint and change the count.
  const int paints = (host->Snapshot(), host->paint_count());
  host->DrawImageNow(*host->window().images().Find("Frame"), {}, {20, 20, 30, 30});
  EXPECT_EQ(host->PixelAt({25, 25}), 0xFF0000FFu);
  EXPECT_EQ(host->paint_count(), paints) << "no repaint of the window";
  EXPECT_EQ(host->presents(), 1);
  // The next read repaints from the layout, which knows nothing of the image drawn directly, so
  // the white background returns.
  host->Invalidate();
  EXPECT_EQ(host->PixelAt({25, 25}), 0xFFFFFFFFu);
}

TEST(FontAliasTest, LayoutFamiliesMapToInstalledFonts) {
  // The aliases have to be in place before the first match. Each script keeps its own face, such
  // as the Japanese variant for Meiryo UI, and serif families get serif fonts.
  ASSERT_TRUE(toolkit::InstallFontAliases());
  const std::pair<const char*, const char*> table[] = {
      {"Tahoma", "Noto Sans"},
      {"Microsoft YaHei", "Noto Sans CJK SC"},
      {"Meiryo UI", "Noto Sans CJK JP"},
      {"batang", "Noto Serif CJK KR"},
      {"Times New Roman", "Liberation Serif"},
  };
  for (const auto& [asked, expected] : table) EXPECT_EQ(toolkit::MatchFontFamily(asked), expected) << asked;
}

TEST(MarkupTest, TagsBecomeSpansLinksAndBreaks) {
  struct Case {
    const char* source;
    const char* text;
    size_t spans;
    size_t links;
  };
  // A link counts as a span as well. {p} breaks between paragraphs but leaves no break at the end,
  // and {/n} adds nothing. Unknown or unfinished tags stay in the text as written, while a link
  // left open runs to the end.
  const Case cases[] = {
      {"plain", "plain", 0, 0},
      {"{f 18}Start now{/f}", "Start now", 1, 0},
      {"a{n}b{n}{/n}c", "a\nb\nc", 0, 0},
      {"{p}one{/p}{p}two{/p}", "one\ntwo", 0, 0},
      {"read {a}the licence{/a}.", "read the licence.", 1, 1},
      {"{c #FF0000}red{/c} {u}u{/u} {b}b{/b} {i}i{/i}", "red u b i", 4, 0},
      {"{x}literal{/x} {f 2", "{x}literal{/x} {f 2", 0, 0},
      {"{a}open to the end", "open to the end", 1, 1},
  };
  for (const Case& c : cases) {
    const toolkit::MarkupText m = toolkit::ParseMarkup(c.source);
    EXPECT_EQ(m.text, c.text) << c.source;
    EXPECT_EQ(m.spans.size(), c.spans) << c.source;
    EXPECT_EQ(m.links.size(), c.links) << c.source;
  }
  const toolkit::MarkupText link = toolkit::ParseMarkup("read {a http://x}the licence{/a}.");
  ASSERT_EQ(link.links.size(), 1u);
  // The range is half open and counts in the text without tags: "read " takes 5 characters, so the
  // link goes from 5 to 16.
  EXPECT_EQ(link.text.substr(link.links[0].start, link.links[0].end - link.links[0].start), "the licence");
  EXPECT_EQ(link.links[0].target, "http://x");
  // A colour that is not a colour keeps the surrounding one.
  const toolkit::MarkupText bad = toolkit::ParseMarkup("{c red}x{/c}");
  ASSERT_EQ(bad.spans.size(), 1u);
  EXPECT_FALSE(bad.spans[0].color.has_value());
}

TEST(RenderShippedTest, MainWindowRendersAndSavesAPng) {
  auto host = toolkit_test::OpenShipped("InstallMainWnd.xml");
  ASSERT_TRUE(host);
  host->FindControl("license_link")->SetText("{f 3}I accept the {a}Licence Agreement{/a}{/f}");
  host->FindControl("install_btn")->SetText("Install");
  host->FindControl("install_file_path_edit")->SetText("/opt/Veltra");
  const std::string path = std::string(TOOLKIT_TEST_OUTPUT_DIR) + "/headless_main_window.png";
  ASSERT_TRUE(host->SavePng(path));
  // A size check only, to catch an empty or cut-off file. The colours are checked on the host
  // below.
  EXPECT_GT(testing_support::ReadFile(path).size(), 1000u);
  // The border of backgroudlayout (#e6e6e6) at the left edge, the page's
  // background image inside.
  EXPECT_EQ(host->PixelAt({0, 100}), 0xFFE6E6E6u);
  const uint32_t background = toolkit_test::ShippedImagePixel("skin/backgroud.png", 100, 100);
  // The helper returns 0 for a missing image or a point outside it, and comparing with that would
  // say nothing about the background.
  ASSERT_NE(background, 0u);
  EXPECT_EQ(host->PixelAt({100, 100}), background);
}

}  // namespace
