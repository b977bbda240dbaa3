// Runs under xvfb-run: the real GTK window of the shipped main layout.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "test_support.h"
#include "toolkit_test_util.h"
#include "toolkit/gtk_host.h"
#include "toolkit/layout_parser.h"
#include "toolkit/skin_package.h"
#include "toolkit/ui_loop.h"
#include "x_input.h"

namespace {

using toolkit::GtkHost;

// Load failures are non-fatal here, because gtest's ASSERT macros need a function returning void.
// The caller gets null instead, and SetUp turns that into a fatal stop before the pointer is used.
std::unique_ptr<GtkHost> OpenMainWindow() {
  auto window = toolkit::LoadWindow(*toolkit::SkinPackage(), "InstallMainWnd.xml");
  EXPECT_TRUE(window);
  if (!window) return nullptr;
  return std::make_unique<GtkHost>(std::move(window));
}

// The window's pixels as the X server holds them, saved as PNG.
bool Screenshot(GtkHost& host, const std::string& path, guint32* pixel_0_100, guint32* pixel_100_100) {
  // A GTK widget has no GdkWindow until it is realized, so a host that was not shown yet gives
  // false here.
  GdkWindow* w = gtk_widget_get_window(host.toplevel());
  if (!w) return false;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(w, 0, 0, host.size().width, host.size().height);
  if (!shot) return false;
  auto pixel = [&](int x, int y) {
    // Rows can be padded and a pixel can take three or four bytes, so the offset comes from the
    // rowstride and the channel count. With three channels, pixel (100, 100) starts at 100
    // rowstrides plus 300 bytes.
    const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                      x * gdk_pixbuf_get_n_channels(shot);
    // Packed as 0xRRGGBB without alpha: the bytes E6, E6, E6 become 0xE6E6E6.
    return (guint32(p[0]) << 16) | (guint32(p[1]) << 8) | p[2];
  };
  *pixel_0_100 = pixel(0, 100);
  *pixel_100_100 = pixel(100, 100);
  const bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
  // The pixbuf belongs to the caller. The pixel lambda reads from it, so both samples have to be
  // taken before this line.
  g_object_unref(shot);
  return saved;
}

// Opens the main window for each test but leaves it unshown, so a test can still change it first.
// Two handlers feed the shared state: frames_ counts drawn frames, and seen_ keeps notifications
// as "type:sender", for example "click:install_btn".
class GtkWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at once and gtest does not run the test body, so host_ is not touched
    // while it is null.
    if (!GtkHost::Available()) GTEST_SKIP() << "no display (run under xvfb-run)";
    host_ = OpenMainWindow();
    ASSERT_TRUE(host_);
    host_->SetFrameHandler([this] { ++frames_; });
    host_->window().SetNotifyHandler([this](const toolkit::Notification& n) {
      seen_.push_back(n.type + ":" + n.sender->name());
    });
  }
  void ShowAndWaitForFrame() {
    host_->CentreOn(nullptr);
    host_->Show();
    // Frames arrive through the GTK main loop, so the loop has to run until the frame handler has
    // counted one. Pixels and screen positions mean nothing before that.
    ASSERT_TRUE(toolkit::RunUntil([&] { return frames_ > 0; }, 5000)) << "no frame drawn";
  }
  std::unique_ptr<GtkHost> host_;
  int frames_ = 0;
  std::vector<std::string> seen_;
};

TEST_F(GtkWindowTest, ClickOnTheRealWindowAndScreenshot) {
  host_->FindControl("license_link")->SetText("{f 3}I accept the {a}Licence Agreement{/a}{/f}");
  host_->FindControl("install_btn")->SetText("Install");
  host_->FindControl("install_setting")->SetText("Settings");
  host_->FindControl("install_file_path_edit")->SetText("/opt/Veltra");
  ShowAndWaitForFrame();

  // Real input through the X server on the install button.
  ClickOnScreen(host_->toplevel(), host_->FindControl("install_btn")->rect().Centre());
  // The click goes out to the X server and comes back as an event, so seen_ is still empty until
  // the loop has run.
  ASSERT_TRUE(toolkit::RunUntil([&] { return !seen_.empty(); }, 5000)) << "no click arrived";
  EXPECT_EQ(seen_, std::vector<std::string>{"click:install_btn"});

  // The edit box is a real entry over the control, kept in step both ways.
  GtkWidget* entry = host_->EntryOf(*host_->FindControl("install_file_path_edit"));
  ASSERT_TRUE(entry);
  // This text was set before the window was shown, so the entry must have taken it over from the
  // control.
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "/opt/Veltra");
  // GTK emits the entry's "changed" signal inside this call, so the control is compared at once,
  // without running the loop.
  gtk_entry_set_text(GTK_ENTRY(entry), "/srv/apps");
  EXPECT_EQ(host_->FindControl("install_file_path_edit")->Text(), "/srv/apps");
  host_->FindControl("install_file_path_edit")->SetText("/opt/Veltra");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "/opt/Veltra");

  // Real typing: click into the entry, go to its end, type.
  toolkit::Control* edit = host_->FindControl("install_file_path_edit");
  ClickOnScreen(host_->toplevel(), {edit->rect().right - 5, edit->rect().Centre().y});
  // Keys go to whichever widget has the focus, so typing waits until the entry has it.
  ASSERT_TRUE(toolkit::RunUntil([&] { return gtk_widget_has_focus(entry); }, 5000));
  // Position -1 is the end of the text. The click may have put the cursor between characters, and
  // "/v2" has to follow "/opt/Veltra" to give "/opt/Veltra/v2".
  gtk_editable_set_position(GTK_EDITABLE(entry), -1);
  TypeOnScreen("/v2");
  ASSERT_TRUE(toolkit::RunUntil([&] { return edit->Text() == "/opt/Veltra/v2"; }, 5000)) << edit->Text();

  // Let the frame after the click reach the screen, then take the picture.
  const int before = frames_;
  host_->Invalidate();
  // The count was taken before Invalidate, so only a newer frame ends the wait. The result is not
  // asserted; after a timeout the pixel checks below decide.
  toolkit::RunUntil([&] { return frames_ > before; }, 2000);
  // Waits until the X server has handled the requests sent so far. Without it the screenshot could
  // read the window before the drawing arrived.
  gdk_display_sync(gdk_display_get_default());
  guint32 border = 0, inside = 0;
  const std::string path = std::string(TOOLKIT_TEST_OUTPUT_DIR) + "/gtk_main_window.png";
  ASSERT_TRUE(Screenshot(*host_, path, &border, &inside));
  EXPECT_EQ(border, 0xE6E6E6u) << "the border of the setting page";
  // The mask drops the alpha byte, because Screenshot delivers only red, green and blue.
  EXPECT_EQ(inside, toolkit_test::ShippedImagePixel("skin/backgroud.png", 100, 100) & 0xFFFFFFu)
      << "the setting page's background image";
  EXPECT_GT(testing_support::ReadFile(path).size(), 1000u);
}

TEST_F(GtkWindowTest, CompactResizeKeepsTheTopLeftCorner) {
  ShowAndWaitForFrame();
  host_->Move(100, 80);
  // The move is carried out asynchronously. The wait itself is not asserted; the corner is checked
  // after the resize.
  toolkit::RunUntil([&] { return host_->position().x == 100; }, 2000);
  host_->Resize(650, 360);
  ASSERT_TRUE(toolkit::RunUntil(
      [&] {
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(host_->toplevel()), &w, &h);
        // Only the height is awaited, since the layout already opens 650 wide and the resize goes
        // from 560 to 360.
        return h == 360;
      },
      5000))
      << [&] {
           // Evaluated only when the wait fails. The minimum size is reported because GTK does not
           // shrink a window below it, which would explain a height that stays above 360.
           int w = 0, h = 0;
           gtk_window_get_size(GTK_WINDOW(host_->toplevel()), &w, &h);
           GtkRequisition min, nat;
           gtk_widget_get_preferred_size(host_->toplevel(), &min, &nat);
           return "window " + std::to_string(w) + "x" + std::to_string(h) + ", minimum " +
                  std::to_string(min.width) + "x" + std::to_string(min.height);
         }();
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(host_->toplevel()), &x, &y);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 80);
  EXPECT_EQ(host_->size(), (toolkit::Size{650, 360}));
}

TEST_F(GtkWindowTest, DirectDrawingReachesTheScreen) {
  ShowAndWaitForFrame();
  const int before = frames_;
  // The red square covers x 200 to 240 and y 40 to 80, so the pixel read below at (220, 60) is its
  // centre.
  host_->DrawImageNow(toolkit_test::SolidImage(40, 40, 1, 0, 0), {}, {200, 40, 240, 80});
  // On the screen with the next frame, without a repaint of the window.
  const int paints = host_->paint_count();
  ASSERT_TRUE(toolkit::RunUntil([&] { return frames_ > before; }, 3000));
  // A new frame with an unchanged paint count shows that the direct drawing was presented by
  // itself, not through a full repaint.
  EXPECT_EQ(host_->paint_count(), paints);
  gdk_display_sync(gdk_display_get_default());
  // Grabbing a single pixel puts its colour in the first three bytes, so no row offset is needed.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(host_->toplevel()), 220, 60, 1, 1);
  ASSERT_TRUE(shot);
  const guchar* p = gdk_pixbuf_get_pixels(shot);
  EXPECT_EQ((int(p[0]) << 16) | (int(p[1]) << 8) | p[2], 0xFF0000);
  g_object_unref(shot);
}

}  // namespace

namespace {

// RunModal does not return until the box closes, so the click has to come from a timer started
// beforehand. The path is timer, real click on btn_yes, notify handler, Close(1), and RunModal
// then returns that 1.
TEST_F(GtkWindowTest, ModalMessageBoxOverTheMainWindow) {
  ShowAndWaitForFrame();
  auto layout = toolkit::LoadWindow(*toolkit::SkinPackage(), "MessageBox.xml");
  ASSERT_TRUE(layout);
  GtkHost box(std::move(layout));
  int box_frames = 0;
  box.SetFrameHandler([&] { ++box_frames; });
  box.window().SetNotifyHandler([&](const toolkit::Notification& n) {
    if (n.type == "click" && n.sender->name() == "btn_yes") box.Close(1);
  });
  bool owner_disabled = false;
  // Once the box is on the screen, a real click on its Yes button.
  box.SetTimerHandler([&](int id) {
    // Ticks before the first frame of the box leave the timer running, so the click is not sent to
    // a window that is not drawn yet.
    if (box_frames == 0) return;
    // Stopped before the click, so that later ticks do not send a second one.
    box.KillTimer(id);
    // Sampled while the modal loop runs, because the owner takes input again once RunModal has
    // returned.
    owner_disabled = !host_->input_enabled();
    ClickOnScreen(box.toplevel(), box.FindControl("btn_yes")->rect().Centre());
  });
  box.SetTimer(1, 20);
  box.CentreOn(host_.get());
  EXPECT_EQ(box.RunModal(host_.get()), 1);
  EXPECT_TRUE(owner_disabled);
  EXPECT_TRUE(host_->input_enabled());
  EXPECT_FALSE(gtk_widget_get_visible(box.toplevel()));
}

}  // namespace

#include "platform/resources.h"

namespace {

// Run once more with GDK_SCALE=2 (see CMakeLists.txt): the back buffer
// follows the monitor's scale factor.
TEST_F(GtkWindowTest, DrawsAtTheMonitorScaleFactor) {
  ShowAndWaitForFrame();
  const int scale = gtk_widget_get_scale_factor(host_->toplevel());
  EXPECT_EQ(host_->scale(), scale);
  const toolkit::Image& back = host_->Render();
  // The host's size stays in unscaled units while the buffer is in device pixels: a 650x560 window
  // at scale 2 needs 1300x1120.
  EXPECT_EQ(back.width(), host_->size().width * scale);
  EXPECT_EQ(back.height(), host_->size().height * scale);
  // The checks above would also hold if the variable had no effect and the scale stayed 1, so a
  // run that sets it compares the value too.
  if (const char* wanted = g_getenv("GDK_SCALE")) {
    EXPECT_EQ(scale, std::atoi(wanted));
  }
}

TEST_F(GtkWindowTest, WindowIconFromTheProgramsResources) {
  const auto icon = platform::FindResource(platform::kIconResourceType, platform::kIconResourceId);
  ASSERT_FALSE(icon.empty());
  ASSERT_TRUE(host_->SetIcon(icon));
  GdkPixbuf* shown = gtk_window_get_icon(GTK_WINDOW(host_->toplevel()));
  ASSERT_TRUE(shown);
  // Decoding the same bytes separately gives the expected size without a number fixed in the test.
  const toolkit::Image decoded =
      toolkit::Image::Decode(std::string_view(reinterpret_cast<const char*>(icon.data()), icon.size()));
  EXPECT_EQ(gdk_pixbuf_get_width(shown), decoded.width());
  EXPECT_EQ(gdk_pixbuf_get_height(shown), decoded.height());
  const uint8_t garbage[] = {1, 2, 3, 4};
  EXPECT_FALSE(host_->SetIcon(garbage));
  // Compares pointers, so even an equal copy of the icon would fail. GTK keeps ownership of the
  // returned pixbuf, hence no unref.
  EXPECT_EQ(gtk_window_get_icon(GTK_WINDOW(host_->toplevel())), shown) << "a bad icon keeps the one shown";
}

}  // namespace
