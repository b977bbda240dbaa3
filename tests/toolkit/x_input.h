// Real input through the X server (XTEST) for the window tests; kept apart
// because the X11 headers define names that clash with GoogleTest's.
#pragma once

#include "toolkit/geometry.h"

typedef struct _GtkWidget GtkWidget;

// A left click at a point of the top-level window.
void ClickOnScreen(GtkWidget* toplevel, toolkit::Point p);

// Types ASCII letters, digits and "/" as real key presses.
void TypeOnScreen(const char* text);
