// Observers of the module's real user interface under Windows: a watcher
// thread that closes every message box with the library's caption (taking
// its text first), and hooks on the test thread that see the progress
// dialog's control texts as they are set (no message loop runs during a
// reduction, so nothing else could read them in time).
#pragma once

#include <windows.h>

#include <string>

namespace harness {

constexpr const char* kBoxCaption = "TESKOR16-32.DLL";
constexpr UINT kStyleUnknown = 0xFFFFFFFFu;

// Starts the watcher thread and installs the hooks on the calling thread,
// which must be the one that calls the module.
void StartWatchers();
void StopWatchers();

// Receives every box the watcher closed (caption, text, style as the box
// was created with, or kStyleUnknown).  Null: boxes count as unexpected.
using BoxSink = void (*)(void* ctx, const std::string& caption, const std::string& text, UINT style);
void SetBoxSink(BoxSink sink, void* ctx);
// Boxes closed while no sink was set.
int UnexpectedBoxes();
// Owner window of the last box closed.
HWND LastBoxOwner();

// Receives every text change of a dialog control (not of message boxes),
// after the control has taken it.
using DialogSink = void (*)(void* ctx, HWND dialog, int control, const std::string& text);
void SetDialogSink(DialogSink sink, void* ctx);

// Receives a dialog (not a message box) about to be hidden, while it is
// still on screen (DestroyWindow hides a dialog first).
using HideSink = void (*)(void* ctx, HWND dialog);
void SetHideSink(HideSink sink, void* ctx);

}  // namespace harness
