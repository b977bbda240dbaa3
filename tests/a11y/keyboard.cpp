#include "keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace a11y {
namespace {

Display* TestDisplay() {
  // The test's own connection to the virtual X server, for the process's life.
  static Display* display = XOpenDisplay(nullptr);
  return display;
}

}  // namespace

bool PressKey(const char* keysym_name, bool shift) {
  Display* dpy = TestDisplay();
  if (!dpy) return false;
  const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysym_name));
  const KeyCode shift_code = XKeysymToKeycode(dpy, XK_Shift_L);
  if (!code) return false;
  if (shift) XTestFakeKeyEvent(dpy, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(dpy, shift_code, False, CurrentTime);
  XSync(dpy, False);
  return true;
}

}  // namespace a11y
