// The progress dialog is painted after its creation and after every change,
// since no message loop runs while a reduction works.
#include "reduce/reduce.h"
#include "support/dib_builder.h"

#include <gtest/gtest.h>

#include <vector>

using namespace testing_support;

namespace {

std::vector<int> g_unpainted;  // at each update, after the control took it
void OnUpdate(HWND dialog, int, const char*) { g_unpainted.push_back(PlatformDialogUnpainted(dialog)); }

TEST(ReduceDialog, PaintedAfterCreationAndEveryUpdate) {
    DibGuard dib(MakeDib24(3, 4, [](LONG x, LONG y, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(x * 80 + y); }));
    g_unpainted.clear();
    SetDialogUpdateHandler(OnUpdate);
    DibGuard out(ReduceColors(dib, 8, 2));
    SetDialogUpdateHandler(nullptr);
    ASSERT_NE(out.h, nullptr);
    ASSERT_GT(g_unpainted.size(), 10u);
    // WM_INITDIALOG's two texts come with the unpainted new dialog; from
    // then on only the change just made waits for its paint.
    EXPECT_EQ(g_unpainted[0], 2);
    EXPECT_EQ(g_unpainted[1], 3);
    for (size_t i = 2; i < g_unpainted.size(); ++i) ASSERT_EQ(g_unpainted[i], 1) << "update " << i;
}

TEST(StandInDialog, UpdateWindowPaintsPendingChanges) {
    HWND dlg = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(100), nullptr, nullptr, 0);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(PlatformDialogUnpainted(dlg), 1);
    EXPECT_TRUE(SetDlgItemTextA(dlg, 103, "a"));
    EXPECT_TRUE(SetDlgItemInt(dlg, 102, 5, FALSE));
    EXPECT_FALSE(SetDlgItemTextA(dlg, 999, "no such control"));
    EXPECT_EQ(PlatformDialogUnpainted(dlg), 3);
    EXPECT_TRUE(UpdateWindow(dlg));
    EXPECT_EQ(PlatformDialogUnpainted(dlg), 0);
    EXPECT_TRUE(DestroyWindow(dlg));
    EXPECT_FALSE(UpdateWindow(dlg));
    EXPECT_FALSE(UpdateWindow(nullptr));
    EXPECT_EQ(PlatformDialogUnpainted(dlg), -1);
}

}  // namespace
