// Small probes of the machine: its bitness, its screen and the program's
// own version. None of them fails loudly.
#pragma once

#include <string>

// True when the operating system is 64-bit (the program reports the
// system's bitness with it).
bool IsWow64();

// The primary monitor's physical pixel size and its scale factor; without a
// display 0 x 0 and 1.
double GetScreenResolution(int& width, int& height);

// "%d.%d.%d.%d" of a program's version: the version built into this program
// for its own executable; empty for any other file.
std::string GetFileVersionText(const std::string& path);
