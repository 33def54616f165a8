// Layout of dialog resource 100, shared by the resource script (Windows) and
// the stand-in's in-memory template.  Coordinates in dialog units.
#pragma once

#define TK_DLG_STYLE 0x90C000C0L /* WS_POPUP|WS_VISIBLE|WS_CAPTION|DS_MODALFRAME|DS_SETFONT */
#define TK_DLG_TITLE "Color Reduction From 24 to 8 Bit "
#define TK_DLG_NOTICE "(C) 1995-1998 TESKOR developers"
#define TK_DLG_FONT_FACE "MS Sans Serif"
#define TK_DLG_FONT_POINTS 8

#define TK_WS_CHILD_VISIBLE 0x50000000L
#define TK_WS_GROUP 0x00020000L
#define TK_SS_LEFT 0x0L
#define TK_SS_CENTER 0x1L
#define TK_SS_RIGHT 0x2L
#define TK_SS_BLACKFRAME 0x7L
