// The main window's own window messages; both parameters are always 0.
#pragma once

#include <cstdint>

#include "toolkit/window_host.h"

inline constexpr uint32_t WM_USER = toolkit::kMsgUser;

// Sent by the language switch: show install_setting and license_link again.
inline constexpr uint32_t MSG_REFRESH_LINKS = WM_USER + 1;
// Posted by the install worker when it has handed back.
inline constexpr uint32_t MSG_WORKER_DONE = WM_USER + 2;
// Report the close and quit. (The install flow now decides this itself
// after a download failure box's No; the window still answers the message.)
inline constexpr uint32_t MSG_QUIT_AFTER_FAILURE = WM_USER + 3;
// Delete the package and its task-information file. (The install flow now
// does it itself after the installer and signature failure boxes; the window
// still answers the message.)
inline constexpr uint32_t MSG_DELETE_PACKAGE = WM_USER + 4;
