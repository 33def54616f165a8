// Layout of dialog resource 100, shared by the resource script (Windows) and
// the stand-in's in-memory template.  Coordinates in dialog units.  Plain
// preprocessor definitions only: the resource compiler reads this file too.
#pragma once

#define TK_DLG_ID 100
#define TK_DLG_STYLE 0x90C000C0L /* WS_POPUP|WS_VISIBLE|WS_CAPTION|DS_MODALFRAME|DS_SETFONT */
#define TK_DLG_X 40
#define TK_DLG_Y 40
#define TK_DLG_CX 160
#define TK_DLG_CY 82
#define TK_DLG_TITLE "Color Reduction From 24 to 8 Bit "
#define TK_DLG_NOTICE "(C) 1995-1998 TESKOR"
#define TK_DLG_FONT_FACE "MS Sans Serif"
#define TK_DLG_FONT_POINTS 8

#define TK_WS_CHILD_VISIBLE 0x50000000L
#define TK_WS_GROUP 0x00020000L
#define TK_SS_LEFT 0x0L
#define TK_SS_CENTER 0x1L
#define TK_SS_RIGHT 0x2L
#define TK_SS_BLACKFRAME 0x7L

#define TK_ID_STATIC (-1)
#define TK_ID_VERSION 101
#define TK_ID_PERCENT 102
#define TK_ID_STEP 103

#define TK_DLG_LABEL (TK_WS_CHILD_VISIBLE | TK_WS_GROUP | TK_SS_LEFT)

/* A control without text: "" for the resource compiler, null in C++. */
#ifdef RC_INVOKED
#define TK_DLG_NO_TEXT ""
#else
#define TK_DLG_NO_TEXT nullptr
#endif

/* The nine static controls in creation order:
   X(id, style, x, y, cx, cy, initial text). */
#define TK_DLG_CONTROLS(X)                                                                         \
    X(TK_ID_STATIC, TK_DLG_LABEL, 7, 5, 26, 8, "Version")                                         \
    X(TK_ID_VERSION, TK_DLG_LABEL, 34, 5, 18, 8, "x.x")                                           \
    X(TK_ID_STATIC, TK_DLG_LABEL, 54, 5, 100, 8, TK_DLG_NOTICE)                                   \
    X(TK_ID_STATIC, TK_WS_CHILD_VISIBLE | TK_SS_BLACKFRAME, 3, 17, 154, 2, TK_DLG_NO_TEXT)        \
    X(TK_ID_STATIC, TK_DLG_LABEL, 116, 62, 7, 8, "%")                                             \
    X(TK_ID_PERCENT, TK_WS_CHILD_VISIBLE | TK_WS_GROUP | TK_SS_RIGHT, 95, 62, 14, 8, "100")       \
    X(TK_ID_STATIC, TK_WS_CHILD_VISIBLE | TK_WS_GROUP | TK_SS_CENTER, 38, 30, 81, 8, "Converting") \
    X(TK_ID_STEP, TK_WS_CHILD_VISIBLE | TK_WS_GROUP | TK_SS_CENTER, 5, 46, 147, 9, "Text")         \
    X(TK_ID_STATIC, TK_DLG_LABEL, 33, 62, 52, 8, "Progress:")
