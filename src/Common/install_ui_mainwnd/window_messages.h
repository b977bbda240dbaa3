// The main window's own window messages; both parameters are always 0.
#pragma once

#include <cstdint>

#include "toolkit/window_host.h"

inline constexpr uint32_t WM_USER = toolkit::kMsgUser;

// Sent by the language switch: show install_setting and license_link again.
inline constexpr uint32_t MSG_REFRESH_LINKS = WM_USER + 1;
// Posted by the install worker when it has handed back.
inline constexpr uint32_t MSG_WORKER_DONE = WM_USER + 2;
// Posted by a failure box's No button: report the close and quit.
inline constexpr uint32_t MSG_QUIT_AFTER_FAILURE = WM_USER + 3;
// Posted by the installer and signature failure boxes: delete the package
// and its task-information file.
inline constexpr uint32_t MSG_DELETE_PACKAGE = WM_USER + 4;
