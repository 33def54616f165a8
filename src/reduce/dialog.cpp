#include "reduce/dialog.h"

#include "reduce/dialog_template.h"

#include <cstdio>

INT_PTR CALLBACK ReduceDlgProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message != WM_INITDIALOG) return FALSE;
    char version[8];
    std::snprintf(version, sizeof version, "%d.%d", 1, 4);
    SetDlgItemTextA(dialog, kIdVersion, version);
    SetDlgItemInt(dialog, kIdPercent, 0, FALSE);
    return TRUE;
}

#ifndef _WIN32
namespace {
constexpr DWORD kStatic = TK_WS_CHILD_VISIBLE;
constexpr DWORD kLabel = kStatic | TK_WS_GROUP | TK_SS_LEFT;
const DialogControl kControls[] = {
    {-1, kLabel, 7, 5, 26, 8, "Version"},
    {kIdVersion, kLabel, 34, 5, 18, 8, "x.x"},
    {-1, kLabel, 54, 5, 100, 8, TK_DLG_NOTICE},
    {-1, kStatic | TK_SS_BLACKFRAME, 3, 17, 154, 2, nullptr},
    {-1, kLabel, 116, 62, 7, 8, "%"},
    {kIdPercent, kStatic | TK_WS_GROUP | TK_SS_RIGHT, 95, 62, 14, 8, "100"},
    {-1, kStatic | TK_WS_GROUP | TK_SS_CENTER, 38, 30, 81, 7, "Converting"},
    {kIdStep, kStatic | TK_WS_GROUP | TK_SS_CENTER, 5, 46, 147, 9, "Text"},
    {-1, kLabel, 33, 62, 52, 8, "Progress:"},
};
const DialogTemplate kReduceTemplate = {
    kReduceDialogId, TK_DLG_STYLE, 40, 40, 160, 82, TK_DLG_TITLE, TK_DLG_FONT_POINTS, TK_DLG_FONT_FACE,
    kControls,       static_cast<int>(sizeof kControls / sizeof kControls[0]),
};
}  // namespace

const DialogTemplate* FindDialogTemplate(WORD resource_id) {
    return resource_id == kReduceDialogId ? &kReduceTemplate : nullptr;
}
#endif
