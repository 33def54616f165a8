/*
 * Answers the module's message boxes and records what its windows show while a test is blocked
 * inside a call. A polling thread finds each visible box with the library's caption, passes its
 * text to the box sink and presses OK; two hooks on the thread that called StartWatchers catch box
 * styles, control texts and dialogs being hidden. Both threads share the sinks, counters and style
 * map under g_lock, which StartWatchers creates, so it must run before any setter or getter. The
 * recorders at the end register themselves as sinks for their lifetime.
 */
#include "watchers.h"

#include "support/dib_builder.h"

#include <cstdio>
#include <map>

namespace harness {
namespace {

CRITICAL_SECTION g_lock;
HANDLE g_thread = nullptr;
// Set once by StopWatchers and read by both loops of Watch. Nothing sets it back to 0, so the
// watchers cannot be started a second time in one process.
volatile LONG g_stop = 0;
HHOOK g_before = nullptr;
HHOOK g_after = nullptr;
BoxSink g_box_sink = nullptr;
void* g_box_ctx = nullptr;
DialogSink g_dialog_sink = nullptr;
void* g_dialog_ctx = nullptr;
HideSink g_hide_sink = nullptr;
void* g_hide_ctx = nullptr;
int g_unexpected = 0;
HWND g_last_owner = nullptr;
// Filled by BeforeProc on the test thread and emptied by Watch, which erases an entry as it takes
// it because Windows may reuse a window handle.
std::map<HWND, UINT> g_box_styles;

struct Guard {
    Guard() { EnterCriticalSection(&g_lock); }
    ~Guard() { LeaveCriticalSection(&g_lock); }
};

std::string WindowText(HWND h) {
    char buf[1024];
    int n = GetWindowTextA(h, buf, sizeof buf);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string ClassOf(HWND h) {
    char buf[64];
    int n = GetClassNameA(h, buf, sizeof buf);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// The message text of a box: its static control 0xFFFF, else the longest
// static text.
struct FindText {
    std::string best;
};
// Returning TRUE keeps the enumeration going through all children; of several texts of equal
// length the first stays.
BOOL CALLBACK OnChild(HWND child, LPARAM lp) {
    auto* f = reinterpret_cast<FindText*>(lp);
    if (ClassOf(child) == "Static") {
        std::string t = WindowText(child);
        if (t.size() > f->best.size()) f->best = t;
    }
    return TRUE;
}
std::string BoxText(HWND box) {
    if (HWND text = GetDlgItem(box, 0xFFFF)) return WindowText(text);
    FindText f;
    EnumChildWindows(box, OnChild, reinterpret_cast<LPARAM>(&f));
    return f.best;
}

DWORD WINAPI Watch(LPVOID) {
    while (!g_stop) {
        HWND box = FindWindowA("#32770", kBoxCaption);
        // A box can be found before it is shown. Once it is visible its WM_INITDIALOG is over, so
        // the text is in place and BeforeProc has stored the style.
        if (!box || !IsWindowVisible(box)) {
            Sleep(2);
            continue;
        }
        const std::string text = BoxText(box);
        const HWND owner = GetWindow(box, GW_OWNER);
        UINT style = kStyleUnknown;
        BoxSink sink;
        void* ctx;
        {
            // The lock covers only the copying. The sink runs after it is released, so a slow sink
            // does not hold up the test thread in a hook or a setter.
            Guard g;
            auto it = g_box_styles.find(box);
            if (it != g_box_styles.end()) {
                style = it->second;
                g_box_styles.erase(it);
            }
            sink = g_box_sink;
            ctx = g_box_ctx;
            g_last_owner = owner;
            if (!sink) ++g_unexpected;
        }
        if (sink)
            sink(ctx, kBoxCaption, text, style);
        else
            std::printf("unexpected message box: %s\n", text.c_str());
        std::fflush(stdout);
        // Posted and not sent, so this thread does not wait for the box's thread to handle the
        // click.
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
        // Wait for this box to go before looking for the next one.
        for (int i = 0; i < 5000 && IsWindow(box) && !g_stop; ++i) Sleep(1);
    }
    return 0;
}

// A message box receives its creation parameters with WM_INITDIALOG; keep
// the style for the watcher.
LRESULT CALLBACK BeforeProc(int code, WPARAM wp, LPARAM lp) {
    if (code == HC_ACTION) {
        const auto* m = reinterpret_cast<const CWPSTRUCT*>(lp);
        if (m->message == WM_INITDIALOG && m->lParam && ClassOf(m->hwnd) == "#32770") {
            const auto* p = reinterpret_cast<const MSGBOXPARAMSW*>(m->lParam);
            // Any other dialog may carry an arbitrary value in lParam, so the pointer is probed
            // and cbSize compared before the caption is used.
            if (!IsBadReadPtr(p, sizeof *p) && p->cbSize == sizeof(MSGBOXPARAMSW) && p->lpszCaption &&
                !IsBadStringPtrW(p->lpszCaption, 64)) {
                char caption[64];
                WideCharToMultiByte(CP_ACP, 0, p->lpszCaption, -1, caption, sizeof caption, nullptr, nullptr);
                if (std::string(caption) == kBoxCaption) {
                    Guard g;
                    g_box_styles[m->hwnd] = p->dwStyle;
                }
            }
        }
        // A window can be hidden through WM_SHOWWINDOW or through SWP_HIDEWINDOW in a position
        // change. This hook runs before the window handles either, so it is still visible here;
        // one hide may bring both messages and so call the sink twice.
        if (((m->message == WM_SHOWWINDOW && !m->wParam) ||
             (m->message == WM_WINDOWPOSCHANGING && (reinterpret_cast<const WINDOWPOS*>(m->lParam)->flags & SWP_HIDEWINDOW))) &&
            IsWindowVisible(m->hwnd) && ClassOf(m->hwnd) == "#32770" && WindowText(m->hwnd) != kBoxCaption) {
            HideSink sink;
            void* ctx;
            {
                Guard g;
                sink = g_hide_sink;
                ctx = g_hide_ctx;
            }
            if (sink) sink(ctx, m->hwnd);
        }
    }
    return CallNextHookEx(g_before, code, wp, lp);
}

LRESULT CALLBACK AfterProc(int code, WPARAM wp, LPARAM lp) {
    if (code == HC_ACTION) {
        const auto* m = reinterpret_cast<const CWPRETSTRUCT*>(lp);
        // The WS_CHILD test drops changes of a dialog's own title.
        if (m->message == WM_SETTEXT && (GetWindowLongA(m->hwnd, GWL_STYLE) & WS_CHILD)) {
            HWND dialog = GetParent(m->hwnd);
            DialogSink sink;
            void* ctx;
            {
                Guard g;
                sink = g_dialog_sink;
                ctx = g_dialog_ctx;
            }
            if (sink && dialog && ClassOf(dialog) == "#32770" && WindowText(dialog) != kBoxCaption)
                sink(ctx, dialog, GetDlgCtrlID(m->hwnd), WindowText(m->hwnd));
        }
    }
    return CallNextHookEx(g_after, code, wp, lp);
}

}  // namespace

// The lock comes first because the hooks and the thread use it as soon as they exist.
void StartWatchers() {
    InitializeCriticalSection(&g_lock);
    g_before = SetWindowsHookExA(WH_CALLWNDPROC, BeforeProc, nullptr, GetCurrentThreadId());
    g_after = SetWindowsHookExA(WH_CALLWNDPROCRET, AfterProc, nullptr, GetCurrentThreadId());
    g_thread = CreateThread(nullptr, 0, Watch, nullptr, 0, nullptr);
}

void StopWatchers() {
    // The flag has to be set before the wait, or Watch would go on and the wait would run its full
    // five seconds.
    InterlockedExchange(&g_stop, 1);
    if (g_thread) {
        WaitForSingleObject(g_thread, 5000);
        CloseHandle(g_thread);
    }
    if (g_before) UnhookWindowsHookEx(g_before);
    if (g_after) UnhookWindowsHookEx(g_after);
}

// Sink and context change under one lock, so Watch cannot pair a new sink with an old context.
void SetBoxSink(BoxSink sink, void* ctx) {
    Guard g;
    g_box_sink = sink;
    g_box_ctx = ctx;
}

int UnexpectedBoxes() {
    Guard g;
    return g_unexpected;
}

HWND LastBoxOwner() {
    Guard g;
    return g_last_owner;
}

void SetDialogSink(DialogSink sink, void* ctx) {
    Guard g;
    g_dialog_sink = sink;
    g_dialog_ctx = ctx;
}

void SetHideSink(HideSink sink, void* ctx) {
    Guard g;
    g_hide_sink = sink;
    g_hide_ctx = ctx;
}

}  // namespace harness

// The shared test helpers' recorders, carried out with the real boxes and
// dialogs.
namespace testing_support {
namespace {
CRITICAL_SECTION* BoxesLock() {
    static CRITICAL_SECTION cs;
    // A local static is initialised exactly once, even if the watcher thread and the test thread
    // arrive here together.
    static bool init = (InitializeCriticalSection(&cs), true);
    (void)init;
    return &cs;
}
// Runs on the watcher thread while the test may be reading through texts(), hence the lock around
// the list.
void OnBox(void* ctx, const std::string& caption, const std::string& text, UINT style) {
    EnterCriticalSection(BoxesLock());
    static_cast<BoxRecorder*>(ctx)->boxes.push_back({text, caption, style});
    LeaveCriticalSection(BoxesLock());
}
// Called from AfterProc on the hooked thread, the one that reads the list afterwards, so no lock
// is taken.
void OnDialog(void* ctx, HWND dialog, int control, const std::string& text) {
    static_cast<DialogRecorder*>(ctx)->updates.push_back({dialog, control, text});
}
}  // namespace

// There is one sink slot: a second recorder takes it over from the first, and the end of either
// one clears it.
BoxRecorder::BoxRecorder() { harness::SetBoxSink(OnBox, this); }
BoxRecorder::~BoxRecorder() { harness::SetBoxSink(nullptr, nullptr); }
std::vector<std::string> BoxRecorder::texts() const {
    EnterCriticalSection(BoxesLock());
    std::vector<std::string> t;
    for (auto& b : boxes) t.push_back(b.text);
    LeaveCriticalSection(BoxesLock());
    return t;
}

DialogRecorder::DialogRecorder() { harness::SetDialogSink(OnDialog, this); }
DialogRecorder::~DialogRecorder() { harness::SetDialogSink(nullptr, nullptr); }
std::vector<std::string> DialogRecorder::texts_of(int control) const {
    std::vector<std::string> t;
    for (auto& u : updates)
        if (u.control == control) t.push_back(u.text);
    return t;
}

}  // namespace testing_support
