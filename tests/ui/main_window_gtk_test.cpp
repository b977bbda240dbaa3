// Runs under xvfb-run: the main window of the shipped skin in a real GTK
// window, clicked through the X server, and the pictures of its pages that
// people look at (written beside the test program).
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <memory>

#include "toolkit/control.h"
#include "toolkit/gtk_host.h"
#include "toolkit/skin_package.h"
#include "toolkit/text_layout.h"
#include "toolkit/ui_loop.h"
#include "ui/language_table.h"
#include "ui_test_support.h"
#include "x_input.h"

namespace {

constexpr int kEnglish = 0;
constexpr int kChinese = 2;
constexpr int kGerman = 4;

std::string OutputPath(const std::string& name) { return std::string(UI_TEST_OUTPUT_DIR) + "/" + name; }

struct PixbufReleaser {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufReleaser>;

// What the X server shows of a window now, child windows (entries) included.
Pixbuf ScreenOf(GtkWidget* toplevel, toolkit::Size size) {
  gdk_display_sync(gdk_display_get_default());
  return Pixbuf(gdk_pixbuf_get_from_window(gtk_widget_get_window(toplevel), 0, 0, size.width, size.height));
}

uint32_t RgbAt(const Pixbuf& shot, toolkit::Point p) {
  const guchar* px = gdk_pixbuf_get_pixels(shot.get()) + p.y * gdk_pixbuf_get_rowstride(shot.get()) +
                     p.x * gdk_pixbuf_get_n_channels(shot.get());
  return (uint32_t(px[0]) << 16) | (uint32_t(px[1]) << 8) | px[2];
}

// The toolkit's own drawing of the window (its back buffer), as RGB.
uint32_t DrawnRgbAt(const toolkit::Image& back, toolkit::Point p) {
  cairo_surface_flush(back.surface());
  const unsigned char* data = cairo_image_surface_get_data(back.surface());
  const int stride = cairo_image_surface_get_stride(back.surface());
  return *reinterpret_cast<const uint32_t*>(data + p.y * stride + p.x * 4) & 0xFFFFFF;
}

// Pixels of a rectangle near a colour (each channel within 40).
int PixelsNear(const Pixbuf& shot, const toolkit::Rect& r, uint32_t rgb) {
  int count = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      const uint32_t got = RgbAt(shot, {x, y});
      bool near = true;
      for (int shift : {0, 8, 16}) {
        near = near && std::abs(int((got >> shift) & 0xFF) - int((rgb >> shift) & 0xFF)) <= 40;
      }
      count += near ? 1 : 0;
    }
  }
  return count;
}

class MainWindowOnTheDisplay : public ui_test::MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    if (!toolkit::GtkHost::Available()) GTEST_SKIP() << "no display (run under xvfb-run)";
  }

  // The window as the program shows it, in a language the skin shows.
  void ShowWindow(int language) {
    wnd_ = std::make_unique<InstallUIMainWnd>();
    std::string error;
    ASSERT_TRUE(wnd_->Create(*toolkit::SkinPackage(), &error, [](std::unique_ptr<toolkit::Window> w) {
      return std::unique_ptr<toolkit::WindowHost>(std::make_unique<toolkit::GtkHost>(std::move(w)));
    })) << error;
    gtk().SetFrameHandler([this] { ++frames_; });
    toolkit::Control* combo = Find("language_combox");
    // A publisher's skin that shows English and German beside Simplified Chinese.
    for (int i : {kEnglish, kGerman}) combo->ItemAt(i)->SetVisible(true);
    combo->SelectItem(language, false);
    wnd_->SelectLanguage(language);
    gtk().CentreOn(nullptr);
    gtk().Show(true);
    WaitForFrame();
  }
  toolkit::GtkHost& gtk() { return static_cast<toolkit::GtkHost&>(*wnd_->host()); }
  // Waits until the window is `height` high on the display and a frame
  // drawn after everything before is on the screen.
  void WaitForHeight(int height) {
    // The display's own size of the window, as its configure events say,
    // and the drawing surface grown to it (clicks below it would miss).
    ASSERT_TRUE(toolkit::RunUntil(
        [&] {
          gdk_display_sync(gdk_display_get_default());
          return gdk_window_get_height(gtk_widget_get_window(gtk().toplevel())) == height &&
                 gtk_widget_get_allocated_height(gtk().drawing_area()) == height;
        },
        5000));
    WaitForFrame();
  }
  void WaitForFrame() {
    const int before = frames_;
    gtk().Invalidate();
    ASSERT_TRUE(toolkit::RunUntil([&] { return frames_ > before; }, 5000)) << "no frame drawn";
    gdk_display_sync(gdk_display_get_default());
  }
  Pixbuf SaveScreen(const std::string& name) {
    Pixbuf shot = ScreenOf(gtk().toplevel(), gtk().size());
    EXPECT_TRUE(shot);
    if (shot) {
      EXPECT_TRUE(gdk_pixbuf_save(shot.get(), OutputPath(name).c_str(), "png", nullptr, nullptr));
    }
    return shot;
  }

  int frames_ = 0;
};

// The language list opens over the folder box: its second item lies over the
// folder's entry, a real GTK entry above the drawn window. The list shows
// whole (no folder text through it) and a click on the lower half of that
// item chooses the language; the folder box gets neither the click nor the
// focus, and comes back as it was when the list closes.
TEST_F(MainWindowOnTheDisplay, TheLanguageListCoversTheFolderBoxAndTakesItsClicks) {
  ShowWindow(kGerman);
  gtk().ClickControl(*Find("install_setting"));  // the settings panel
  WaitForHeight(InstallUIMainWnd::kExpandedHeight);
  toolkit::Control* edit = Find("install_file_path_edit");
  const std::string folder = edit->Text();
  ASSERT_FALSE(folder.empty());
  GtkWidget* entry = gtk().EntryOf(*edit);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(gtk_widget_get_visible(entry));

  toolkit::Control* combo = Find("language_combox");
  ClickOnScreen(gtk().toplevel(), combo->rect().Centre());
  ASSERT_TRUE(toolkit::RunUntil([&] { return gtk().drop_list() != nullptr; }, 5000)) << "the list did not open";
  const toolkit::DropList& drop = *gtk().drop_list();
  ASSERT_EQ(drop.items, (std::vector<int>{kEnglish, kChinese, kGerman}));
  const toolkit::Rect second{drop.rect.left, drop.rect.top + drop.item_height, drop.rect.right,
                             drop.rect.top + 2 * drop.item_height};
  const toolkit::Point lower_half{second.left + 80, second.bottom - drop.item_height / 4};
  const toolkit::Rect folder_box = toolkit::ControlTextArea(*edit);
  ASSERT_TRUE(folder_box.Contains(lower_half)) << "the second item's lower half lies over the folder box";
  EXPECT_FALSE(gtk_widget_get_visible(entry)) << "the entry makes way for the list";

  // On the screen, where the list and the folder box meet, the list is
  // exactly as the toolkit drew it.
  WaitForFrame();
  const Pixbuf shot = SaveScreen("language_list_over_folder_box.png");
  ASSERT_TRUE(shot);
  const toolkit::Image& drawn = gtk().Render();
  const toolkit::Rect overlap = drop.rect.Intersect(folder_box);
  ASSERT_FALSE(overlap.empty());
  int differing = 0;
  for (int y = overlap.top; y < overlap.bottom; ++y) {
    for (int x = overlap.left; x < overlap.right; ++x) differing += RgbAt(shot, {x, y}) != DrawnRgbAt(drawn, {x, y});
  }
  EXPECT_EQ(differing, 0) << "pixels of the folder box show through the list";

  ClickOnScreen(gtk().toplevel(), lower_half);
  ASSERT_TRUE(toolkit::RunUntil([&] { return gtk().drop_list() == nullptr; }, 5000)) << "the list stayed open";
  EXPECT_EQ(wnd_->language_index(), kChinese);
  EXPECT_EQ(combo->CurrentSelection(), kChinese);
  EXPECT_EQ(Find("install_btn")->Text(), ui::GetLanguageText("install_page", "install_btn", kChinese));
  EXPECT_FALSE(gtk_widget_has_focus(entry)) << "the click went to the folder box";
  EXPECT_NE(gtk().focus(), edit);
  EXPECT_TRUE(gtk_widget_get_visible(entry)) << "the folder box is back";
  EXPECT_EQ(edit->Text(), folder);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), folder.c_str());
}

TEST_F(MainWindowOnTheDisplay, TheFinishPageSaysTheProductIsInstalled) {
  ShowWindow(kEnglish);
  wnd_->OnStage(InstallStage::kFolderChecked);  // the pages a run shows
  wnd_->OnEnding(InstallEnding::kInstalled);
  toolkit::RunPending();
  WaitForHeight(InstallUIMainWnd::kCollapsedHeight);
  const Pixbuf shot = SaveScreen("finish_page_en.png");
  ASSERT_TRUE(shot);
  toolkit::Control* finish = Find("finish_label");
  ASSERT_TRUE(finish->IsShown());
  EXPECT_EQ(finish->Text(), "MorvenneClipforge " + wnd_->Product().software_version + " has been installed.");
  // Its words are drawn in the finish line's green.
  EXPECT_GT(PixelsNear(shot, finish->rect(), 0x28BF74), 30);
  EXPECT_TRUE(Find("start_app")->IsShown());
}

TEST_F(MainWindowOnTheDisplay, TheFailurePageShowsTheReasonAndTheProductPageLink) {
  ShowWindow(kEnglish);
  wnd_->session().SetLabel("Product_page", "https://www.acme.example/notes");
  wnd_->OnStage(InstallStage::kFolderChecked);  // the pages a run shows
  // The setup ended with its own status 5.
  wnd_->OnSetupExited(5);
  wnd_->OnStage(InstallStage::kFailed);
  wnd_->OnEnding(InstallEnding::kInstallerFailed);
  toolkit::RunPending();
  WaitForHeight(InstallUIMainWnd::kCollapsedHeight);
  const Pixbuf shot = SaveScreen("failure_page_reason_en.png");
  ASSERT_TRUE(shot);
  toolkit::Control* advice = Find("text_fail_advice");
  ASSERT_TRUE(advice->IsShown());
  EXPECT_EQ(advice->Text().rfind("The setup ended with error status 5.{n}", 0), 0u) << advice->Text();
  // The reason's line holds dark text, and the link below it is there to click.
  const toolkit::Rect first_line{advice->rect().left, advice->rect().top, advice->rect().right,
                                 advice->rect().top + 14};
  EXPECT_GT(PixelsNear(shot, first_line, 0x555555), 30);
  const toolkit::Rect link = gtk().LinkRect(*advice, 0);
  ASSERT_FALSE(link.empty());
  EXPECT_GT(link.top, first_line.top);
  EXPECT_TRUE(Find("text_fail_retry")->IsShown());
  EXPECT_TRUE(Find("img_warning")->IsShown());
  EXPECT_FALSE(Find("finish_label")->IsShown());
}

// A message box over the window: its title is the product's window title,
// what task bars and window switchers show.
TEST_F(MainWindowOnTheDisplay, AMessageBoxCarriesTheProductsWindowTitle) {
  ShowWindow(kEnglish);
  std::string title;
  bool photographed = false;
  wnd_->SetSeams([&] {
    WindowSeams seams = wnd_->seams();
    seams.message_box_observer = [&](MessageBoxWnd& box) {
      auto* host = static_cast<toolkit::GtkHost*>(box.host());
      title = gtk_window_get_title(GTK_WINDOW(host->toplevel()));
      host->SetFrameHandler([&, host] {
        if (photographed) return;
        photographed = true;
        toolkit::PostToUiThread([host] {
          const Pixbuf shot = ScreenOf(host->toplevel(), host->size());
          EXPECT_TRUE(shot);
          if (shot) {
            EXPECT_TRUE(gdk_pixbuf_save(shot.get(), OutputPath("message_box_title.png").c_str(), "png", nullptr,
                                        nullptr));
          }
          host->Click(host->FindControl("closebtn")->rect().Centre());
        });
      });
    };
    return seams;
  }());
  EXPECT_EQ(wnd_->ShowMessageBox(2), MessageBoxWnd::Answer::kClosed);
  EXPECT_TRUE(photographed);
  EXPECT_EQ(title, wnd_->session().maker().window_title);
  EXPECT_FALSE(title.empty());
}

}  // namespace
