/*
 * Fills in the version and percentage when the progress dialog is created and, outside Windows,
 * supplies the dialog's template. There CreateDialogParamA gets the template from
 * FindDialogTemplate, copies its controls and then sends WM_INITDIALOG to ReduceDlgProc, whose
 * texts replace the initial ones.
 */
#include "reduce/dialog.h"

#include "reduce/dialog_template.h"

#include <cstdio>

INT_PTR CALLBACK ReduceDlgProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    if (message != WM_INITDIALOG) return FALSE;
    char version[8];
    std::snprintf(version, sizeof version, "%d.%d", 1, 4);
    SetDlgItemTextA(dialog, kIdVersion, version);
    // Replaces the template's initial "100", so the display starts at 0.
    SetDlgItemInt(dialog, kIdPercent, 0, FALSE);
    return TRUE;
}

#ifndef _WIN32
namespace {
static_assert(kReduceDialogId == TK_DLG_ID && kIdVersion == TK_ID_VERSION && kIdPercent == TK_ID_PERCENT &&
                  kIdStep == TK_ID_STEP,
              "dialog ids agree with the resource script");
#define TK_CXX_CONTROL(id, style, x, y, cx, cy, text) {id, style, x, y, cx, cy, text},
const DialogControl kControls[] = {TK_DLG_CONTROLS(TK_CXX_CONTROL)};
#undef TK_CXX_CONTROL
const DialogTemplate kReduceTemplate = {
    kReduceDialogId,  TK_DLG_STYLE, TK_DLG_X,  TK_DLG_Y,
    TK_DLG_CX,        TK_DLG_CY,    TK_DLG_TITLE, TK_DLG_FONT_POINTS,
    TK_DLG_FONT_FACE, kControls,    static_cast<int>(sizeof kControls / sizeof kControls[0]),
};
}  // namespace

const DialogTemplate* FindDialogTemplate(WORD resource_id) {
    // Points to static data, so a dialog can keep the pointer for its whole life.
    return resource_id == kReduceDialogId ? &kReduceTemplate : nullptr;
}
#endif
