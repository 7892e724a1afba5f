// The About box: centring over the host window, title, and how it closes.
#include <gtest/gtest.h>

#include "host/about.h"
#include "rig.h"

namespace {

// Each edge is the parent's edge plus half the parent's size minus half the dialog's, with the
// dialog's size unchanged.
TEST(CentreWindow, CentresOverTheParentWithTruncatingDivisions) {
    struct Case {
        plat::Rect parent, dialog, expected;
    };
    // In the second case left is 100 + 400 - 100 = 400 and top is 50 + 300 - 50 = 300. The last
    // two cases show that negative positions are kept, not clamped to the screen.
    const Case cases[] = {
        {{0, 0, 800, 600}, {0, 0, 200, 100}, {300, 250, 500, 350}},
        {{100, 50, 901, 651}, {7, 9, 208, 110}, {400, 300, 601, 401}},      // odd sizes: 801/2 - 201/2
        {{-500, -300, -100, -100}, {0, 0, 300, 300}, {-450, -350, -150, -50}},  // off-screen parent
        {{0, 0, 100, 100}, {0, 0, 301, 201}, {-100, -50, 201, 151}},        // dialog larger than parent
    };
    for (const Case& c : cases) {
        rig::Driver d;
        void* parent = sim::CreateWindowAt(c.parent);
        void* dialog = sim::CreateWindowAt(c.dialog);
        corv::CentreWindow(dialog, parent);
        plat::Rect r = sim::WindowRectOf(dialog);
        EXPECT_EQ(r.left, c.expected.left);
        EXPECT_EQ(r.top, c.expected.top);
        EXPECT_EQ(r.right, c.expected.right);
        EXPECT_EQ(r.bottom, c.expected.bottom);
    }
}

// Scripted messages stand in for the user, and each ShowAboutDialog call adds one entry to
// sim::Dialogs().
TEST(AboutDialog, InitSetsTheTitleAndOnlyOkCloses) {
    rig::Driver d;
    void* host = sim::CreateWindowAt(plat::Rect{0, 0, 1000, 800});
    // The window passed to start is the one the box is centred over, so its middle, (500, 400), is
    // expected below.
    d.start(host);
    // Esc arrives as IDCANCEL and must leave the box open; other commands too.
    sim::ScriptDialog({{plat::kWmCommand, plat::kIdCancel}, {plat::kWmCommand, 101}, {0x0200, 0}});
    corv::ShowAboutDialog();
    ASSERT_EQ(sim::Dialogs().size(), 1u);
    const sim::DialogRun& run = sim::Dialogs()[0];
    EXPECT_FALSE(run.ended);
    EXPECT_EQ(sim::WindowTextOf(run.dialog), corv::variant::kIs32 ? "Corvane" : "Corvane64");
    plat::Rect r = sim::WindowRectOf(run.dialog);
    // Comparing midpoints avoids relying on the dialog's size; an odd width of 201 gives 400 and
    // 601, which still halves to 500.
    EXPECT_EQ((r.left + r.right) / 2, 500);
    EXPECT_EQ((r.top + r.bottom) / 2, 400);

    sim::ScriptDialog({{plat::kWmCommand, plat::kIdOk}});
    corv::ShowAboutDialog();
    // The first run stays in the list, so the box closed by OK is entry 1.
    ASSERT_EQ(sim::Dialogs().size(), 2u);
    EXPECT_TRUE(sim::Dialogs()[1].ended);
    EXPECT_EQ(sim::Dialogs()[1].result, 1);
}

TEST(AboutDialog, ReturnsHandledOnlyForInitAndOk) {
    rig::Driver d;
    void* dialog = sim::CreateWindowAt(plat::Rect{0, 0, 10, 10});
    EXPECT_EQ(corv::AboutDialogProc(dialog, plat::kWmInitDialog, 0, 0), 1);
    EXPECT_EQ(corv::AboutDialogProc(dialog, plat::kWmCommand, plat::kIdCancel, 0), 0);
    // The high word of a command's wParam carries a notification code, so an OK identifier with
    // that word set isn't taken as OK.
    EXPECT_EQ(corv::AboutDialogProc(dialog, plat::kWmCommand, plat::kIdOk | 0x10000, 0), 0)
        << "wParam must be exactly 1";
    EXPECT_EQ(corv::AboutDialogProc(dialog, 0x000F /* paint */, 0, 0), 0);
}

}  // namespace
