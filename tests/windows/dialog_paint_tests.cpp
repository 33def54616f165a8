// The progress dialog as the user sees it while a reduction runs with no
// message loop: painted after every change, every text inside its control
// in the dialog's font.
#include "harness.h"
#include "reduce/dialog_template.h"
#include "support/dib_builder.h"
#include "watchers.h"

#include <set>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

std::string Text(HWND h) {
    char buf[256];
    const int n = GetWindowTextA(h, buf, sizeof buf);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// Windows of the dialog (itself first, then its controls) that still wait
// for a paint, leaving out `except`.
std::vector<std::string> Unpainted(HWND dialog, HWND except) {
    std::vector<std::string> out;
    if (GetUpdateRect(dialog, nullptr, FALSE)) out.push_back("dialog");
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (c != except && GetUpdateRect(c, nullptr, FALSE)) out.push_back("control '" + Text(c) + "'");
    return out;
}

// A control's text laid out in the control's font, when it is wider or
// taller than the control's client area; empty when it fits.
std::string Overflow(HWND control) {
    const std::string text = Text(control);
    if (text.empty()) return "";
    RECT client;
    GetClientRect(control, &client);
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    if (size.cx <= client.right && tm.tmHeight <= client.bottom) return "";
    return "'" + text + "' needs " + std::to_string(size.cx) + "x" + std::to_string(tm.tmHeight) + " px in " +
           std::to_string(client.right) + "x" + std::to_string(client.bottom);
}

struct Watch {
    int updates = 0;
    int checked = 0;  // updates made while the dialog was on screen
    bool hidden_painted = false;
    std::vector<std::string> unpainted;
    std::set<std::string> overflow;  // each once
};

void OnUpdate(void* ctx, HWND dialog, int control, const std::string&) {
    auto* w = static_cast<Watch*>(ctx);
    ++w->updates;
    HWND changed = GetDlgItem(dialog, control);
    // The texts WM_INITDIALOG sets come before the dialog is shown.
    if (IsWindowVisible(dialog)) {
        ++w->checked;
        // Everything before this change has been painted.
        const auto unpainted = Unpainted(dialog, changed);
        if (!unpainted.empty() && w->unpainted.size() < 3)
            w->unpainted.push_back("update " + std::to_string(w->updates) + ": " + unpainted.front() + " and " +
                                   std::to_string(unpainted.size() - 1) + " more not painted");
        for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if (auto o = Overflow(c); !o.empty()) w->overflow.insert(o);
    }
}

void OnHide(void* ctx, HWND dialog) {
    auto* w = static_cast<Watch*>(ctx);
    w->hidden_painted = IsWindowVisible(dialog) && Unpainted(dialog, nullptr).empty();
}

TEST_CASE(ReduceDialog, PaintedAfterEachUpdateWithEveryTextInside) {
    DibGuard src(MakeDib24(40, 30, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x * 6);
        p[1] = static_cast<BYTE>(y * 8);
        p[2] = static_cast<BYTE>(x * y);
    }));
    Watch w;
    harness::SetDialogSink(OnUpdate, &w);
    harness::SetHideSink(OnHide, &w);
    DibGuard out(EXPORT(DIB24To8)(src, 0));
    harness::SetDialogSink(nullptr, nullptr);
    harness::SetHideSink(nullptr, nullptr);
    REQUIRE(out.h);
    // Four steps and a percentage per row at least.
    CHECK(w.checked >= 4 + 30);
    CHECK_EQ(w.updates - w.checked, 2);
    for (auto& u : w.unpainted) harness::Fail(__FILE__, __LINE__, u);
    for (auto& o : w.overflow) harness::Fail(__FILE__, __LINE__, o);
    CHECK(w.hidden_painted);
}

}  // namespace
