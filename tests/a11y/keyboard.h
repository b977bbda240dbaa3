// Keys pressed through the X server (XTEST), as a person at the keyboard
// presses them; kept apart because the X11 headers define names that clash
// with GoogleTest's.
#pragma once

namespace a11y {

// Presses and releases a key by its keysym name ("Tab", "Return",
// "Page_Down"), with Shift held when `shift` is set. False without a
// display or when the key has no key code.
bool PressKey(const char* keysym_name, bool shift = false);

}  // namespace a11y
