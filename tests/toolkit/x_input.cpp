/*
 * Feeds pointer and key events to the X server through the XTEST extension, so they reach the
 * program the way real input does. The default GDK display must be an X11 one, and a toplevel
 * passed in must already have its GDK window. Each function ends by flushing its requests to the
 * server, but does not wait for the program to handle them, so the caller has to let the GTK loop
 * run.
 */
#include "x_input.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

void ClickOnScreen(GtkWidget* toplevel, toolkit::Point p) {
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &ox, &oy);
  Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  // The pointer moves first because a button event carries no position of its own. The -1 means
  // the screen the pointer is on.
  XTestFakeMotionEvent(dpy, -1, ox + p.x, oy + p.y, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XFlush(dpy);
}

void TypeOnScreen(const char* text) {
  Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  for (const char* c = text; *c; ++c) {
    const char name[2] = {*c, 0};
    // Letters and digits are their own keysym names, but the slash is called "slash" and is given
    // directly.
    const KeySym sym = *c == '/' ? XK_slash : XStringToKeysym(name);
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    // Code 0 means that no key produces the character, so it is left out. Shift is not touched
    // here, so a capital presses the same key as its small letter.
    if (!code) continue;
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  }
  XFlush(dpy);
}

void PressKeyOnScreen(const char* keysym_name, bool shift) {
  Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysym_name));
  const KeyCode shift_code = XKeysymToKeycode(dpy, XK_Shift_L);
  // Leaves before Shift goes down, so an unknown key cannot leave it held.
  if (!code) return;
  if (shift) XTestFakeKeyEvent(dpy, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  // Released last, so that Shift covers both the press and the release of the key.
  if (shift) XTestFakeKeyEvent(dpy, shift_code, False, CurrentTime);
  XFlush(dpy);
}

void MovePointerOnScreen(GtkWidget* toplevel, toolkit::Point p) {
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &ox, &oy);
  Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  // The window's origin on the screen is added because p counts from the window's corner.
  XTestFakeMotionEvent(dpy, -1, ox + p.x, oy + p.y, CurrentTime);
  XFlush(dpy);
}
