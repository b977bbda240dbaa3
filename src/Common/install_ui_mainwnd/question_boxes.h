// Which of the skin's message boxes asks each question of an installation run.
#pragma once

#include "Common/install_flow/install_question.h"

// The message box kind (as MessageBoxWnd and the skin's texts number them)
// that asks `question`.
int MessageBoxKindOf(InstallQuestion question);
