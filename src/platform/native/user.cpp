// Message boxes, cursors, windows with focus, the tick counter and
// in-memory dialogs of the stand-in.
#include "platform/platform.h"
#include "platform/native/nothrow.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Guards the two handlers and the dialog set; the cursor state is atomic and does without it. The
// mutex is not recursive, so handlers and dialog procedures are called with it released.
std::mutex g_lock;
int (*g_box_handler)(const char*, const char*, UINT) = nullptr;
void (*g_dialog_handler)(HWND, int, const char*) = nullptr;

struct Cursor {
    int id;
};
// A cursor handle is the address of one of these objects, so it stays valid for the whole run and
// repeated loads compare equal.
Cursor g_arrow{32512};
Cursor g_wait{32514};
Cursor g_other{0};
std::atomic<HCURSOR> g_current{nullptr};
std::atomic<unsigned> g_cursor_sets{0};

struct Control {
    DialogControl layout;
    std::string text;
};

struct Dialog {
    const DialogTemplate* templ;
    std::vector<Control> controls;
    // Changes not painted yet: its creation and every text set since the
    // last UpdateWindow.
    int unpainted = 1;
};

// Owns the live dialogs: membership is what makes a handle valid, and DestroyWindow deletes what
// it removes.
std::unordered_set<Dialog*>& Dialogs() {
    static std::unordered_set<Dialog*> s;
    return s;
}

// Checks the address against the set before anything is dereferenced, so null or an unknown
// pointer gives null. Call it with g_lock held, and use the result only while the lock is held.
Dialog* FindDialog(HWND h) {
    auto* d = reinterpret_cast<Dialog*>(h);
    return Dialogs().count(d) ? d : nullptr;
}

// Sets a control's text; tells the watcher after the lock is released.
BOOL SetText(HWND h, int control, const char* text) {
    void (*handler)(HWND, int, const char*) = nullptr;
    std::string copy;
    const BOOL set = standin::NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        std::lock_guard<std::mutex> g(g_lock);
        Dialog* d = FindDialog(h);
        if (!d) return FALSE;
        Control* c = nullptr;
        // The first match wins: the template's plain labels share the id -1, so that id reaches
        // only the first of them.
        for (auto& ctl : d->controls)
            if (ctl.layout.id == control) {
                c = &ctl;
                break;
            }
        if (!c) return FALSE;
        // The handler gets this copy, because another thread may replace the control's text or
        // destroy the dialog once the lock is released.
        copy = text ? text : "";
        c->text = copy;
        // Setting the same text again counts as a change too.
        ++d->unpainted;
        handler = g_dialog_handler;
        return TRUE;
    });
    if (set && handler) handler(h, control, copy.c_str());
    return set;
}

}  // namespace

extern "C" {

void SetMessageBoxHandler(int (*handler)(const char*, const char*, UINT)) {
    std::lock_guard<std::mutex> g(g_lock);
    g_box_handler = handler;
}

int MessageBoxA(HWND, const char* text, const char* caption, UINT style) {
    int (*handler)(const char*, const char*, UINT);
    {
        std::lock_guard<std::mutex> g(g_lock);
        handler = g_box_handler;
    }
    // The handler's return value is ignored: the answer is IDOK either way.
    if (handler) {
        handler(text ? text : "", caption ? caption : "", style);
    } else {
        std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
        std::fflush(stderr);
    }
    return IDOK;
}

HCURSOR LoadCursorA(HINSTANCE, const char* id) {
    if (id == IDC_ARROW) return reinterpret_cast<HCURSOR>(&g_arrow);
    if (id == IDC_WAIT) return reinterpret_cast<HCURSOR>(&g_wait);
    // All other integer ids share one handle; a name string gives null.
    if (IS_INTRESOURCE(id)) return reinterpret_cast<HCURSOR>(&g_other);
    return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor) {
    ++g_cursor_sets;
    // Swaps and returns the previous cursor in one atomic step; the first call returns null.
    return g_current.exchange(cursor);
}

HCURSOR GetCursor(void) { return g_current.load(); }

HWND GetActiveWindow(void) { return nullptr; }
HWND GetFocus(void) { return nullptr; }

DWORD GetTickCount(void) {
    using namespace std::chrono;
    // The cast keeps the low 32 bits, so the count wraps to 0 every 2^32 ms, about 49.7 days.
    // Elapsed times need unsigned subtraction to survive the wrap.
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SetDialogUpdateHandler(void (*handler)(HWND, int, const char*)) {
    std::lock_guard<std::mutex> g(g_lock);
    g_dialog_handler = handler;
}

HWND CreateDialogParamA(HINSTANCE, const char* templ, HWND, DLGPROC proc, LPARAM param) {
    if (!IS_INTRESOURCE(templ)) return nullptr;
    const DialogTemplate* t = FindDialogTemplate(static_cast<WORD>(reinterpret_cast<uintptr_t>(templ)));
    if (!t) return nullptr;
    // Made whole before it is registered: no memory, no window.
    HWND h = standin::NoThrow<HWND>(nullptr, [&]() -> HWND {
        auto d = std::make_unique<Dialog>(Dialog{t, {}});
        for (int i = 0; i < t->control_count; ++i)
            d->controls.push_back({t->controls[i], t->controls[i].text ? t->controls[i].text : ""});
        std::lock_guard<std::mutex> g(g_lock);
        // Inserted while the unique_ptr still owns the dialog: if the insertion throws, the dialog
        // is freed and no handle gets out.
        Dialogs().insert(d.get());
        return reinterpret_cast<HWND>(d.release());
    });
    if (!h) return nullptr;
    // Runs after registration and outside the lock, since a procedure such as ReduceDlgProc sets
    // texts through the new handle, which takes the lock and looks the handle up. Its two texts
    // bring a new dialog to 1 + 2 = 3 unpainted changes.
    if (proc) proc(h, WM_INITDIALOG, 0, param);
    return h;
}

BOOL SetDlgItemTextA(HWND dialog, int control, const char* text) { return SetText(dialog, control, text); }

BOOL SetDlgItemInt(HWND dialog, int control, UINT value, BOOL is_signed) {
    // Room for the longest result, "-2147483648", with its terminator (12 bytes). The value
    // 0xFFFFFFFF gives "-1" when signed and "4294967295" when not.
    char buf[16];
    if (is_signed)
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
    else
        std::snprintf(buf, sizeof buf, "%u", value);
    return SetText(dialog, control, buf);
}

UINT GetDlgItemTextA(HWND dialog, int control, char* buffer, int max_count) {
    if (!buffer || max_count <= 0) return 0;
    // Emptied first, so an unknown dialog or control leaves an empty string.
    buffer[0] = '\0';
    std::lock_guard<std::mutex> g(g_lock);
    Dialog* d = FindDialog(dialog);
    if (!d) return 0;
    for (auto& c : d->controls)
        if (c.layout.id == control) {
            size_t n = c.text.size();
            // Leaves room for the terminator: "Progress:" with max_count 4 is cut to "Pro" and
            // returns 3.
            if (n > static_cast<size_t>(max_count - 1)) n = static_cast<size_t>(max_count - 1);
            std::memcpy(buffer, c.text.data(), n);
            buffer[n] = '\0';
            return static_cast<UINT>(n);
        }
    return 0;
}

BOOL DestroyWindow(HWND window) {
    std::lock_guard<std::mutex> g(g_lock);
    Dialog* d = FindDialog(window);
    if (!d) return FALSE;
    Dialogs().erase(d);
    delete d;
    return TRUE;
}

BOOL IsWindow(HWND window) {
    std::lock_guard<std::mutex> g(g_lock);
    return FindDialog(window) != nullptr;
}

BOOL UpdateWindow(HWND window) {
    std::lock_guard<std::mutex> g(g_lock);
    Dialog* d = FindDialog(window);
    if (!d) return FALSE;
    // Nothing is drawn; painting is only this count going back to 0.
    d->unpainted = 0;
    return TRUE;
}

}  // extern "C"

size_t PlatformLiveWindows() {
    std::lock_guard<std::mutex> g(g_lock);
    return Dialogs().size();
}

bool PlatformDialogInfo(HWND dialog, const char** title, DWORD* style) {
    std::lock_guard<std::mutex> g(g_lock);
    Dialog* d = FindDialog(dialog);
    if (!d) return false;
    if (title) *title = d->templ->title;
    if (style) *style = d->templ->style;
    return true;
}

int PlatformDialogUnpainted(HWND dialog) {
    std::lock_guard<std::mutex> g(g_lock);
    Dialog* d = FindDialog(dialog);
    // -1 tells an unknown handle from a fully painted dialog, which gives 0.
    return d ? d->unpainted : -1;
}

int PlatformDialogControlCount(HWND dialog) {
    std::lock_guard<std::mutex> g(g_lock);
    Dialog* d = FindDialog(dialog);
    return d ? static_cast<int>(d->controls.size()) : -1;
}

bool PlatformDialogControl(HWND dialog, int index, DialogControl* out, const char** current_text) {
    std::lock_guard<std::mutex> g(g_lock);
    Dialog* d = FindDialog(dialog);
    if (!d || index < 0 || index >= static_cast<int>(d->controls.size())) return false;
    if (out) *out = d->controls[index].layout;
    // Points into the control's own string: valid only until that text is set again or the dialog
    // is destroyed.
    if (current_text) *current_text = d->controls[index].text.c_str();
    return true;
}

unsigned PlatformCursorSetCount() { return g_cursor_sets.load(); }

HINSTANCE PlatformModule() {
    // Only its address matters, as a non-null handle that stays the same for the whole run.
    static int module_tag;
    return reinterpret_cast<HINSTANCE>(&module_tag);
}
