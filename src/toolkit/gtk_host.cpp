/*
 * Puts a toolkit window on the screen with GTK: an undecorated top-level window holds a fixed
 * container, and in it lie one drawing area and a native entry over each edit that needs one. GTK
 * signals enter through the static callbacks, which turn them into the calls of the base host; the
 * base host answers through the Do... methods and the change hooks, which act on the widgets.
 * Layout comes before entries: each layout places, shows or hides them again. Text runs both ways
 * between an entry and its control, with syncing_ keeping one direction from setting off the
 * other. The accessible tree is made on first demand, and until then the hooks pass it by.
 */
#include "toolkit/gtk_host.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/text.h"
#include "toolkit/accessibility.h"
#include "toolkit/fonts.h"
#include "toolkit/gtk_accessible.h"
#include "toolkit/headless_host.h"
#include "toolkit/layout_parser.h"
#include "toolkit/text_layout.h"
#include "toolkit/ui_loop.h"

namespace toolkit {
namespace {

// Goes depth first and also takes edits that are hidden, because SyncEntries has to see those to
// hide the entries they already have.
void CollectEdits(Control& c, std::vector<Control*>& out) {
  if (c.kind() == ControlKind::Edit) out.push_back(&c);
  for (const auto& child : c.children()) CollectEdits(*child, out);
}

// The font is the one the edit names, else the window's font -1, else Tahoma at 12 pixels, so the
// entry gets a complete rule even from a skin without fonts.
std::string EntryCss(const Window& window, const Control& edit) {
  const Font* font = nullptr;
  if (auto f = edit.GetAttribute("font")) font = window.FindFont(platform::AtoI(*f));
  if (!font) font = window.FindFont(-1);
  // The alpha byte is dropped when the rule is written: 0xFF336699 comes out as #336699, and the
  // fallback 0xFF000000 as #000000.
  const uint32_t color = ParseColor(edit.AttributeOr("textcolor", "")).value_or(0xFF000000);
  char css[512];
  std::snprintf(css, sizeof css,
                "entry { font-family: \"%s\"; font-size: %dpx; %s%s color: #%06X; border: none; "
                "box-shadow: none; background: transparent; padding: 0; margin: 0; min-height: 0; "
                "outline: none; }",
                font && !font->family.empty() ? font->family.c_str() : "Tahoma", font ? font->size : 12,
                font && font->bold ? "font-weight: bold;" : "", font && font->italic ? "font-style: italic;" : "",
                color & 0xFFFFFF);
  return css;
}

}  // namespace

// Signal handlers, with access to the host.
struct GtkHost::Callbacks {
  static gboolean Draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    const Image& back = host->Render();
    if (!back.empty()) {
      // SOURCE replaces what is on the surface, alpha included. The default operator would blend
      // the picture over the old content, and transparent parts of the window would not come out
      // transparent.
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, back.surface(), 0, 0);
      cairo_paint(cr);
      // Cutting the window's outline from the picture is costly, so with round corners it is done
      // only when the size differs from the one last cut. A window with a transparent background
      // is cut at each frame, since its outline can change with its content.
      if (host->shaped_ && (host->shape_every_frame_ || host->shaped_size_ != host->size())) {
        cairo_region_t* region = gdk_cairo_region_create_from_surface(back.surface());
        gtk_widget_shape_combine_region(host->window_, region);
        cairo_region_destroy(region);
        host->shaped_size_ = host->size();
      }
    }
    // Runs even when there was no picture to paint, so whoever waits for a frame is not held up by
    // an empty one.
    if (host->on_frame_) host->on_frame_();
    return TRUE;
  }
  static gboolean Press(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    if (e->type == GDK_BUTTON_PRESS && e->button == 3) {
      // DoContextMenu hands this event to GTK as the one that opened the menu. It is a copy, valid
      // only during the ContextMenu call, and the pointer is cleared afterwards so that a menu
      // opened in another way does not use a freed event.
      host->menu_event_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
      host->ContextMenu({static_cast<int>(e->x), static_cast<int>(e->y)});
      gdk_event_free(host->menu_event_);
      host->menu_event_ = nullptr;
      return TRUE;
    }
    // GDK reports a double click as two plain presses plus an extra GDK_2BUTTON_PRESS. The extra
    // one is swallowed here, so the toolkit sees two presses and not three.
    if (e->type != GDK_BUTTON_PRESS || e->button != 1) return TRUE;
    // Recorded before MouseDown, because a move or resize begun from inside it reads these values:
    // the window manager needs the button, the root position and the time of the press to take
    // over the drag.
    host->press_button_ = static_cast<int>(e->button);
    host->press_root_x_ = e->x_root;
    host->press_root_y_ = e->y_root;
    host->press_time_ = e->time;
    // A click outside the entries takes the keyboard focus from them.
    gtk_widget_grab_focus(host->area_);
    host->MouseDown({static_cast<int>(e->x), static_cast<int>(e->y)});
    return TRUE;
  }
  static gboolean Release(GtkWidget*, GdkEventButton* e, gpointer data) {
    if (e->button != 1) return TRUE;
    static_cast<GtkHost*>(data)->MouseUp({static_cast<int>(e->x), static_cast<int>(e->y)});
    return TRUE;
  }
  static gboolean Motion(GtkWidget*, GdkEventMotion* e, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    host->MouseMove({static_cast<int>(e->x), static_cast<int>(e->y)});
    const bool hand = host->paint_state().link_control != nullptr;
    // The cursor is touched only when the mouse enters or leaves a link, not at each motion. A
    // null cursor gives back the inherited one, and the window keeps its own reference, so ours is
    // released at once.
    if (hand != host->hand_cursor_) {
      host->hand_cursor_ = hand;
      GdkWindow* w = gtk_widget_get_window(host->area_);
      GdkCursor* cursor = hand ? gdk_cursor_new_from_name(gdk_window_get_display(w), "pointer") : nullptr;
      gdk_window_set_cursor(w, cursor);
      if (cursor) g_object_unref(cursor);
    }
    // The tooltip of the control under the mouse (or of its nearest parent with one).
    const Control* tip = host->ControlAt({static_cast<int>(e->x), static_cast<int>(e->y)});
    while (tip && !tip->GetAttribute("tooltip")) tip = tip->parent();
    // Compared by control, so moving about inside one control does not set the text again. With no
    // tooltip up to the root, tip is null and the old text is removed.
    if (tip != host->tooltip_control_) {
      host->tooltip_control_ = tip;
      gtk_widget_set_tooltip_text(host->area_, tip ? tip->AttributeOr("tooltip", "").c_str() : nullptr);
    }
    return TRUE;
  }
  static gboolean Leave(GtkWidget*, GdkEventCrossing*, gpointer data) {
    static_cast<GtkHost*>(data)->MouseLeave();
    return FALSE;
  }
  // One notch is one step, -1 for up and 1 for down. Sideways scrolling is swallowed without
  // effect.
  static gboolean Scroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    const Point p{static_cast<int>(e->x), static_cast<int>(e->y)};
    if (e->direction == GDK_SCROLL_UP) host->Wheel(p, -1);
    else if (e->direction == GDK_SCROLL_DOWN) host->Wheel(p, 1);
    return TRUE;
  }
  // Connected to the window, so it runs before GTK passes the key to the focused widget. TRUE ends
  // the key here, which is how Escape and Tab work even while an entry has the keyboard; FALSE
  // lets GTK carry on and the entry receive it.
  static gboolean Key(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    const Control* focus = host->focus();
    const bool in_edit = focus && focus->kind() == ControlKind::Edit;
    switch (e->keyval) {
      case GDK_KEY_Escape:
        return host->KeyPress(toolkit::Key::Escape) ? TRUE : FALSE;
      case GDK_KEY_Tab:
      case GDK_KEY_KP_Tab:
        return host->KeyPress((e->state & GDK_SHIFT_MASK) ? toolkit::Key::BackTab : toolkit::Key::Tab) ? TRUE
                                                                                                        : FALSE;
      // Shift+Tab commonly arrives as this key value of its own rather than as Tab with the shift
      // state, so both forms lead to BackTab.
      case GDK_KEY_ISO_Left_Tab:
        return host->KeyPress(toolkit::Key::BackTab) ? TRUE : FALSE;
      default: {
        // The rest reach the window unless an entry has the keyboard: it
        // handles them itself (Space types, the arrows move the cursor).
        const std::optional<toolkit::Key> key = WindowKey(e->keyval);
        if (!key || in_edit) return FALSE;
        return host->KeyPress(*key) ? TRUE : FALSE;
      }
    }
  }
  // Keypad keys count as their main twins. A key with no value here is left to GTK by the caller.
  static std::optional<toolkit::Key> WindowKey(guint keyval) {
    switch (keyval) {
      case GDK_KEY_Return: case GDK_KEY_KP_Enter: return toolkit::Key::Enter;
      case GDK_KEY_Up: case GDK_KEY_KP_Up: return toolkit::Key::Up;
      case GDK_KEY_Down: case GDK_KEY_KP_Down: return toolkit::Key::Down;
      case GDK_KEY_Page_Up: case GDK_KEY_KP_Page_Up: return toolkit::Key::PageUp;
      case GDK_KEY_Page_Down: case GDK_KEY_KP_Page_Down: return toolkit::Key::PageDown;
      case GDK_KEY_Home: case GDK_KEY_KP_Home: return toolkit::Key::Home;
      case GDK_KEY_End: case GDK_KEY_KP_End: return toolkit::Key::End;
      case GDK_KEY_space: case GDK_KEY_KP_Space: return toolkit::Key::Space;
      default: return std::nullopt;
    }
  }
  // The display has the last word on position and size. FALSE is returned on each path so that
  // GTK's own handling of the event still takes place.
  static gboolean Configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    host->PositionChangedByDisplay({e->x, e->y});
    const Size got{e->width, e->height};
    if (host->pending_size_) {
      // After DoResize asks for 400x300, an event still telling of 600x500 may be on its way.
      // Taking it would set the model back to the old size, so sizes are ignored until the
      // requested one arrives.
      if (got != *host->pending_size_) return FALSE;  // from before the resize
      host->pending_size_.reset();
    }
    if (got != host->size()) {
      // The fixed container gives a child the size it requests and does not stretch it, so the
      // drawing area must be told the new size by hand.
      gtk_widget_set_size_request(host->area_, e->width, e->height);
      host->SizeChangedByDisplay({e->width, e->height});
    }
    return FALSE;
  }
  // Serves both focus-in and focus-out; e->in tells them apart.
  static gboolean Focus(GtkWidget*, GdkEventFocus* e, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    host->FocusChanged(e->in != 0);
    // Back at the front (at start, or when a box over it closed): once GTK
    // has announced the window, screen readers hear where the focus is.
    if (e->in && !host->focus_announcement_) host->focus_announcement_ = g_idle_add(AnnounceFocus, host);
    return FALSE;
  }
  static gboolean AnnounceFocus(gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    // Cleared first, because the source is gone once this returns; the destructor would otherwise
    // try to remove an id that no longer exists.
    host->focus_announcement_ = 0;
    // Looked up again now, since the window may have lost the focus or the control may have
    // changed between the event and this idle call.
    if (Control* focus = const_cast<Control*>(host->focus()); focus && host->focused()) {
      host->Accessibles().AnnounceFocus(*focus);
    }
    return G_SOURCE_REMOVE;
  }
  static void ScaleChanged(GObject*, GParamSpec*, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    host->SetScale(gtk_widget_get_scale_factor(host->window_));
  }
  static gboolean Delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkHost*>(data)->SendMessage(kMsgClose);
    return TRUE;  // the handler decides; the window is never destroyed from outside
  }
  // An entry clicked into directly: the toolkit's focus follows, so that Tab
  // goes on from there.
  static gboolean EntryFocusIn(GtkWidget* entry, GdkEventFocus*, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    for (auto& [control, widget] : host->entries_) {
      // Left alone when the control already has the toolkit's focus, so a focus that came from the
      // toolkit is not set a second time.
      if (widget == entry && host->focus() != control) host->SetFocus(control);
    }
    return FALSE;
  }
  static void EntryChanged(GtkEditable* editable, gpointer data) {
    auto* host = static_cast<GtkHost*>(data);
    // The text came from ControlChanged, not from the user. Going on would write it back to the
    // control and send a notification for a change the program itself made.
    if (host->syncing_) return;
    for (auto& [control, entry] : host->entries_) {
      if (entry != GTK_WIDGET(editable)) continue;
      // SetText may come back through ControlChanged, which would then write into the entry while
      // it is still reporting its change. The flag is lowered before the notification, so a
      // handler that sets another text does reach the entry.
      host->syncing_ = true;
      control->SetText(gtk_entry_get_text(GTK_ENTRY(entry)));
      host->syncing_ = false;
      host->window().SendNotify(*control, "textchanged");
      // Leaves at once, without stepping the loop further: the notification runs handlers that may
      // change entries_.
      return;
    }
  }
};

// The first call settles the answer for the whole run, and later calls return the same result
// without trying again. The environment variable has to be set before gtk_init_check, which is
// where GDK starts up; a value already in the environment is kept.
bool GtkHost::Available() {
  static bool available = false;
  static std::once_flag once;
  std::call_once(once, [] {
    // Every pixel is drawn with cairo into memory: GDK's OpenGL set-up would
    // only load the GL drivers (about half a second and 50 MiB at start).
    g_setenv("GDK_GL", "disable", FALSE);
    InstallFontAliases();
    BindUiThread();
    available = gtk_init_check(nullptr, nullptr);
  });
  return available;
}

GtkHost::GtkHost(std::unique_ptr<Window> window) : WindowHost(std::move(window)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // GTK holds its own reference to a top-level window and drops it on destroy. This extra one
  // keeps window_ valid until the destructor releases it.
  g_object_ref_sink(window_);
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_widget_set_app_paintable(window_, TRUE);
  const Window& model = this->window();
  const bool resizable = !model.AttributeOr("sizebox", "").empty();
  gtk_window_set_resizable(GTK_WINDOW(window_), resizable);
  const bool transparent = platform::EqualsNoCase(model.AttributeOr("bktrans", "false"), "true");
  const Size round = ParseSize(model.AttributeOr("roundcorner", "0,0"));
  // With a composited screen the window gets a visual with alpha and the picture's transparency
  // shows as it is. Without one, only a see-through window needs its outline cut in Draw; a plain
  // rectangular window needs neither.
  const bool see_through = transparent || round.width > 0 || round.height > 0;
  if (GdkScreen* screen = gtk_widget_get_screen(window_)) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && gdk_screen_is_composited(screen)) {
      // The visual counts only for a window not yet realized, so it is chosen here, before
      // anything is shown.
      gtk_widget_set_visual(window_, rgba);
    } else if (see_through) {
      shaped_ = true;
      shape_every_frame_ = transparent;
    }
  }
  fixed_ = NewSurface();
  area_ = NewCanvas(this);
  gtk_widget_set_can_focus(area_, TRUE);
  gtk_widget_add_events(area_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                   GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK);
  gtk_widget_set_size_request(area_, size().width, size().height);
  gtk_fixed_put(GTK_FIXED(fixed_), area_, 0, 0);
  gtk_container_add(GTK_CONTAINER(window_), fixed_);
  gtk_window_set_default_size(GTK_WINDOW(window_), size().width, size().height);

  g_signal_connect(area_, "draw", G_CALLBACK(Callbacks::Draw), this);
  g_signal_connect(area_, "button-press-event", G_CALLBACK(Callbacks::Press), this);
  g_signal_connect(area_, "button-release-event", G_CALLBACK(Callbacks::Release), this);
  g_signal_connect(area_, "motion-notify-event", G_CALLBACK(Callbacks::Motion), this);
  g_signal_connect(area_, "leave-notify-event", G_CALLBACK(Callbacks::Leave), this);
  g_signal_connect(area_, "scroll-event", G_CALLBACK(Callbacks::Scroll), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(Callbacks::Key), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(Callbacks::Configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(Callbacks::Focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(Callbacks::Focus), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(Callbacks::Delete), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(Callbacks::ScaleChanged), this);
  // The signal above tells only of later changes, so the starting factor is read once by hand.
  SetScale(gtk_widget_get_scale_factor(window_));
  gtk_widget_show(area_);
  gtk_widget_show(fixed_);
  // Set before the first layout, so that edits are already left to native entries when it is
  // worked out. The top-level window itself stays hidden until DoShow.
  paint_state().native_edits = true;
  EnsureLayout();
}

// The order matters: the idle call would otherwise run on a dead host, the tree goes while the
// drawing area it hangs on still exists, and the handlers are cut before the widgets are
// destroyed, since destroying them can emit signals into a host half torn down.
GtkHost::~GtkHost() {
  if (focus_announcement_) g_source_remove(focus_announcement_);
  accessibles_.reset();
  if (menu_) gtk_widget_destroy(menu_);
  for (auto& [control, entry] : entries_) g_signal_handlers_disconnect_by_data(entry, this);
  g_signal_handlers_disconnect_by_data(area_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

// Takes the primary monitor, else the first one, as some displays name no primary. The result is 0
// by 0 when there is no monitor.
Size GtkHost::ScreenSize() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {0, 0};
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  return {r.width, r.height};
}

void GtkHost::SetTitle(std::string title) {
  // GTK copies the text here, before the string is moved away to the base class.
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  WindowHost::SetTitle(std::move(title));
}

// On a picture that cannot be decoded or converted the earlier icon stays and false is returned.
// The window holds its own reference to the pixbuf.
bool GtkHost::SetIcon(std::span<const uint8_t> png) {
  const Image icon = Image::Decode(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
  if (icon.empty()) return false;
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(icon.surface(), 0, 0, icon.width(), icon.height());
  if (!pixbuf) return false;
  gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
  g_object_unref(pixbuf);
  return true;
}

// Returns null for an edit that has had no entry made yet. The cast serves the lookup only, as the
// map's keys are not const.
GtkWidget* GtkHost::EntryOf(const Control& edit) const {
  auto it = entries_.find(const_cast<Control*>(&edit));
  return it == entries_.end() ? nullptr : it->second;
}

void GtkHost::DoShow(bool focus) {
  gtk_window_move(GTK_WINDOW(window_), position().x, position().y);
  // A box tells screen readers what it is before it appears, so that it is
  // announced with its text when it opens.
  if (platform::EqualsNoCase(window().AttributeOr("accrole", ""), "alert")) {
    AtkObject* accessible = gtk_widget_get_accessible(window_);
    atk_object_set_role(accessible, ATK_ROLE_ALERT);
    const Control* label = FindControl(window().AttributeOr("acclabel", ""));
    const std::string name = label ? AccessibleName(*label) : std::string();
    if (!name.empty()) atk_object_set_name(accessible, name.c_str());
  }
  if (focus) {
    gtk_window_present(GTK_WINDOW(window_));
  } else {
    // Turned off just for this one showing, so the window appears without asking for the keyboard,
    // and a later one may take it again.
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_widget_show(window_);
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), TRUE);
  }
}

void GtkHost::DoHide() { gtk_widget_hide(window_); }
void GtkHost::DoMinimise() { gtk_window_iconify(GTK_WINDOW(window_)); }
void GtkHost::DoRestore() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  // Presenting also shows a window, so one that the toolkit holds as hidden is only taken out of
  // the minimised state.
  if (visible()) gtk_window_present(GTK_WINDOW(window_));
}
void GtkHost::DoMove(Point p) { gtk_window_move(GTK_WINDOW(window_), p.x, p.y); }

void GtkHost::DoResize(Size s) {
  // Entries outside the new size must not hold the window at the old one.
  EnsureLayout();
  gtk_widget_set_size_request(area_, s.width, s.height);
  // From here Configure passes over sizes other than this one, until the display confirms it.
  pending_size_ = s;
  gtk_window_resize(GTK_WINDOW(window_), s.width, s.height);
}

void GtkHost::DoInvalidate() { gtk_widget_queue_draw(area_); }

void GtkHost::DoPresentNow(const Rect& area) {
  // The back buffer already holds the new pixels: the display's next frame
  // copies just this part. Drawing a frame here instead, outside the frame
  // clock, made GDK set up a whole extra drawing surface for each step of a
  // carousel slide (about 10 MiB at its peak).
  if (area.empty()) return;
  gtk_widget_queue_draw_area(area_, area.left, area.top, area.width(), area.height());
}

// Does nothing before the first left press, as the window manager can only carry on a drag from a
// real press.
void GtkHost::DoBeginMove(Point) {
  if (!press_button_) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), press_button_, static_cast<int>(press_root_x_),
                             static_cast<int>(press_root_y_), press_time_);
}

void GtkHost::DoBeginResize(int edge, Point) {
  if (!press_button_ || !gtk_window_get_resizable(GTK_WINDOW(window_))) return;
  // The user sets the size from now on. A size still awaited from DoResize might never come, and
  // Configure would then ignore the whole drag.
  pending_size_.reset();
  GdkWindowEdge e;
  // The edge is a sum of bits: 1 left, 2 top, 4 right, 8 bottom. Corners are tested before sides,
  // so 3 (1 + 2) gives north-west and 12 (4 + 8) south-east, while 4 alone falls through to east.
  const bool l = edge & 1, t = edge & 2, r = edge & 4, b = edge & 8;
  if (t && l) e = GDK_WINDOW_EDGE_NORTH_WEST;
  else if (t && r) e = GDK_WINDOW_EDGE_NORTH_EAST;
  else if (b && l) e = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if (b && r) e = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (t) e = GDK_WINDOW_EDGE_NORTH;
  else if (b) e = GDK_WINDOW_EDGE_SOUTH;
  else if (l) e = GDK_WINDOW_EDGE_WEST;
  else e = GDK_WINDOW_EDGE_EAST;
  gtk_window_begin_resize_drag(GTK_WINDOW(window_), e, press_button_, static_cast<int>(press_root_x_),
                               static_cast<int>(press_root_y_), press_time_);
}

void GtkHost::DoInputEnabled(bool enabled) {
  // An edit disabled on its own stays so when the window's input comes back.
  for (auto& [control, entry] : entries_) gtk_widget_set_sensitive(entry, enabled && control->IsEnabled());
}

void GtkHost::DoModal(WindowHost* owner, bool begin) {
  // The owner's input is blocked by the toolkit itself, not by a GTK grab:
  // a grab would leave only the newest of two open boxes clickable.
  auto* gtk_owner = dynamic_cast<GtkHost*>(owner);
  // An owner that is not a GtkHost, or none, leaves the window without a parent; so does the end
  // of the modal state.
  gtk_window_set_transient_for(GTK_WINDOW(window_),
                               begin && gtk_owner ? GTK_WINDOW(gtk_owner->toplevel()) : nullptr);
  gtk_window_set_type_hint(GTK_WINDOW(window_), begin ? GDK_WINDOW_TYPE_HINT_DIALOG : GDK_WINDOW_TYPE_HINT_NORMAL);
}

GtkWidget* GtkHost::MakeEntry(Control& edit) {
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_has_frame(GTK_ENTRY(entry), FALSE);
  // Filled before the signals are connected, so the starting text does not count as typing and
  // sends no notification.
  gtk_entry_set_text(GTK_ENTRY(entry), edit.Text().c_str());
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rules = EntryCss(window(), edit);
  gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(entry), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  g_signal_connect(entry, "changed", G_CALLBACK(Callbacks::EntryChanged), this);
  g_signal_connect(entry, "focus-in-event", G_CALLBACK(Callbacks::EntryFocusIn), this);
  // The container takes ownership of the entry, and entries_ holds a plain pointer to it. The
  // position is provisional: SyncEntries moves the entry right after.
  gtk_fixed_put(GTK_FIXED(fixed_), entry, 0, 0);
  entries_[&edit] = entry;
  // Without a tree there is nothing to do yet: Accessibles names the entries that exist when it
  // builds one.
  if (accessibles_) accessibles_->NameEntry(edit, entry);
  return entry;
}

// Brings the entries in line with the layout. An entry is made the first time its edit can be seen
// and from then on only hidden, not destroyed, so it keeps its cursor and text.
void GtkHost::SyncEntries() {
  std::vector<Control*> edits;
  if (window().root()) CollectEdits(*window().root(), edits);
  for (Control* edit : edits) {
    GtkWidget* entry = EntryOf(*edit);
    // Cut to the window, because an entry reaching past the edge would make the container ask for
    // more room. A text area from x 380 to 420 in a window 400 wide gives an entry 20 wide; one
    // wholly outside is empty and its entry is hidden.
    const Rect area = ControlTextArea(*edit).Intersect({0, 0, size().width, size().height});
    if (!edit->IsShown() || area.empty() || !paint_state().NativelyDrawn(*edit)) {
      if (entry) gtk_widget_hide(entry);
      continue;
    }
    if (!entry) entry = MakeEntry(*edit);
    gtk_fixed_move(GTK_FIXED(fixed_), entry, area.left, area.top);
    gtk_widget_set_size_request(entry, area.width(), area.height());
    gtk_widget_set_sensitive(entry, input_enabled() && edit->IsEnabled());
    gtk_editable_set_editable(GTK_EDITABLE(entry), !edit->BoolAttribute("readonly", false));
    gtk_widget_show(entry);
  }
}

void GtkHost::AfterLayout() {
  // Entries first, so that the tree looks at the window with its entries already in place.
  SyncEntries();
  if (accessibles_) accessibles_->Relayout();
}

// The entries under an open list hide while it is open (see
// PaintState::NativelyDrawn) and come back when it closes.
void GtkHost::DropListChanged() {
  SyncEntries();
  if (accessibles_) accessibles_->Relayout();
}

void GtkHost::EditFocused(Control& edit) {
  // Only an entry on the screen takes the keyboard: a hidden one has no
  // window to take key events with.
  GtkWidget* entry = EntryOf(edit);
  if (entry && gtk_widget_get_visible(entry) && gtk_widget_get_realized(entry)) gtk_widget_grab_focus(entry);
}

void GtkHost::FocusLeftEdits() { gtk_widget_grab_focus(area_); }

void GtkHost::DoContextMenu(Control& control, Point p) {
  // One menu exists at a time. The last one is kept after it closes and destroyed here or in the
  // destructor.
  if (menu_) gtk_widget_destroy(menu_);
  menu_ = gtk_menu_new();
  gtk_menu_attach_to_widget(GTK_MENU(menu_), area_, nullptr);
  struct Item {
    const char* label;
    void (*run)(GtkHost*, Control*);
  };
  static const Item kItems[] = {
      {"Copy", [](GtkHost* h, Control* c) { h->CopyText(*c); }},
      {"Select all", [](GtkHost* h, Control* c) { h->SelectAllText(*c); }},
  };
  menu_control_ = &control;
  for (const Item& item : kItems) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label);
    // Each item carries its own function, so a single handler serves them all. The lambdas capture
    // nothing, which is what lets them be plain function pointers.
    g_object_set_data(G_OBJECT(entry), "run", reinterpret_cast<gpointer>(item.run));
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                       auto* host = static_cast<GtkHost*>(data);
                       auto run = reinterpret_cast<void (*)(GtkHost*, Control*)>(g_object_get_data(G_OBJECT(mi), "run"));
                       if (host->menu_control_) run(host, host->menu_control_);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
  }
  gtk_widget_show_all(menu_);
  // A one-pixel rectangle at the click, with the menu's top left corner set at its bottom right: a
  // click at 50,40 opens the menu at 51,41, unless GTK has to move it to fit the screen.
  const GdkRectangle at{p.x, p.y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu_), gtk_widget_get_window(area_), &at, GDK_GRAVITY_SOUTH_EAST,
                         GDK_GRAVITY_NORTH_WEST, menu_event_);
}

void GtkHost::DoSetClipboard(const std::string& text) {
  // The length is given in bytes, as GTK expects, not in characters.
  gtk_clipboard_set_text(gtk_widget_get_clipboard(area_, GDK_SELECTION_CLIPBOARD), text.c_str(),
                         static_cast<int>(text.size()));
}

// Built on the first call and kept until the host goes. Entries made before that are named here,
// later ones in MakeEntry, so each gets its name whichever comes first.
AccessibleTree& GtkHost::Accessibles() {
  if (!accessibles_) {
    accessibles_ = std::make_unique<AccessibleTree>(*this, gtk_widget_get_accessible(area_));
    for (auto& [control, entry] : entries_) accessibles_->NameEntry(*control, entry);
  }
  return *accessibles_;
}

void GtkHost::FocusMoved(Control* from, Control* to) {
  if (accessibles_) accessibles_->FocusMoved(from, to);
}

void GtkHost::ControlChanged(Control& control) {
  // Told before the checks below, so the tree also follows controls that are not edits and text
  // that is being typed.
  if (accessibles_) accessibles_->ControlChanged(control);
  if (control.kind() != ControlKind::Edit || syncing_) return;
  GtkWidget* entry = EntryOf(control);
  if (!entry) return;
  const std::string text = control.Text();
  // Setting an equal text would still put the cursor back to the start, so the entry is written
  // only when the texts differ.
  if (text != gtk_entry_get_text(GTK_ENTRY(entry))) {
    syncing_ = true;
    gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
    syncing_ = false;
  }
  gtk_widget_set_sensitive(entry, input_enabled() && control.IsEnabled());
}

std::unique_ptr<WindowHost> CreateWindowHost(std::unique_ptr<Window> window) {
  // Never a headless stand-in: an installer must not run where nobody sees it.
  if (!GtkHost::Available()) return nullptr;
  return std::make_unique<GtkHost>(std::move(window));
}

// A new window is shown the way its model is: next to a GTK window it is a real one, and beside a
// headless model, or with none at all, it is headless.
std::unique_ptr<WindowHost> MakeHostLike(const WindowHost* model, std::unique_ptr<Window> window) {
  if (dynamic_cast<const GtkHost*>(model)) return std::make_unique<GtkHost>(std::move(window));
  return std::make_unique<HeadlessHost>(std::move(window));
}

// Returns null on failure. The layout is loaded before the display is tried, so a faulty skin is
// reported as such even where there is no display. The error pointer may be null.
std::unique_ptr<WindowHost> OpenWindow(const Archive& skin, std::string_view layout_entry,
                                       LayoutError* error) {
  auto window = LoadWindow(skin, layout_entry, error);
  if (!window) return nullptr;
  // CreateWindowHost makes the same test but gives no reason; asking first lets the caller be told
  // why. The line is 0, as the fault lies in no line of the layout.
  if (!GtkHost::Available()) {
    if (error) *error = {std::string(layout_entry), 0, "no display to show the window on"};
    return nullptr;
  }
  return CreateWindowHost(std::move(window));
}

}  // namespace toolkit
