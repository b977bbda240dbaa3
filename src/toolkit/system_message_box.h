// The system's own plain message box (text and an OK button, no owner), for
// the few notices the program shows outside its skinned boxes.
#pragma once

#include <functional>
#include <string>

namespace toolkit {

// Shows the box on the UI thread and returns when it was closed; called from
// another thread, that thread waits meanwhile. Without a display the text
// goes to standard error instead.
void ShowSystemMessage(const std::string& text, const std::string& caption = "");

// Replaces the box (tests see the text instead of a window); an empty
// function brings the box back.
using SystemMessageHook = std::function<void(const std::string& text, const std::string& caption)>;
void SetSystemMessageHook(SystemMessageHook hook);

}  // namespace toolkit
