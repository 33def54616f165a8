// The reduction progress dialog, resource 100.
#pragma once

#include "platform/platform.h"

// These ids must equal the TK_ values in dialog_template.h; dialog.cpp asserts it outside Windows.
constexpr WORD kReduceDialogId = 100;
constexpr int kIdVersion = 101;
constexpr int kIdPercent = 102;
constexpr int kIdStep = 103;

INT_PTR CALLBACK ReduceDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
