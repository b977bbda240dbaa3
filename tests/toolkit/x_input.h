// Real input through the X server (XTEST) for the window tests; kept apart
// because the X11 headers define names that clash with GoogleTest's.
#pragma once

#include "toolkit/geometry.h"

typedef struct _GtkWidget GtkWidget;

// A left click at a point of the top-level window.
void ClickOnScreen(GtkWidget* toplevel, toolkit::Point p);

// Types ASCII letters, digits and "/" as real key presses.
void TypeOnScreen(const char* text);

// Presses and releases one key by its X keysym name ("Tab", "space",
// "Escape"), with Shift held when asked.
void PressKeyOnScreen(const char* keysym_name, bool shift = false);

// Moves the pointer over a point of the window (without a window manager the
// keyboard follows the pointer).
void MovePointerOnScreen(GtkWidget* toplevel, toolkit::Point p);
