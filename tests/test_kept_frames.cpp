// Frames that blend once: the settings veil and the loading box are blended at
// the first frame and kept; later frames blit the kept copy. A kept copy shows
// exactly what blending afresh would, never mistakes a new background for the
// one it was drawn over, and goes when its screen is left.
#include <malloc.h>

#include <string>

#include <gtest/gtest.h>

#include "device/hw.h"
#include "launcher/images.h"
#include "launcher/launch.h"
#include "launcher/menu.h"
#include "launcher/settings.h"
#include "screen/draw.h"
#include "screen/screen.h"
#include "support/environment.h"
#include "support/reference.h"
#include "support/sandbox.h"

namespace {

// Registered while globals are initialised, before main runs the tests. GoogleTest takes ownership
// of the environment and deletes it.
[[maybe_unused]] testing::Environment *const environment =
    testing::AddGlobalTestEnvironment(new sandbox::LauncherEnvironment);

// Goes through the menu's real input handler, since leaving by a button is what must drop the kept
// loading box.
void leave_menu()
{
    ASSERT_EQ(INPUT_SWITCH_SCREEN, sandbox::hold_buttons({BTN_X}, menu_handle_input));
}

void leave_settings()
{
    ASSERT_EQ(INPUT_SWITCH_SCREEN, sandbox::hold_buttons({BTN_X}, settings_handle_input));
}

// The drawing code prints as it works; the text is caught here and thrown away.
void settings_frame()
{
    sandbox::stdout_of(settings_draw);
}

void loading_frame()
{
    sandbox::stdout_of(launcher_draw_loading);
}

// Pairs a frame with the way out that must drop its kept copy. The loading box has no exit of its
// own: it goes when the menu is left.
struct KeptScreen {
    const char *name;
    void (*draw)(void);
    void (*leave)(void);
};

// name, one frame, leaving the screen it belongs to
const KeptScreen screens[] = {
    {"settings", settings_frame, leave_settings},
    {"loading", loading_frame, leave_menu},
};

// As the menu does at each visit: a new background in place of the old one,
// which is freed.
void replace_background(SDL_Surface *picture)
{
    // The global is switched before the old picture is freed, so it never points at a freed
    // surface. If a kept copy still holds the old picture, the free only lowers its count.
    SDL_Surface *old = backgroundImage;
    backgroundImage = picture;
    SDL_FreeSurface(old);
}

// Adds blocks that malloc maps separately to those inside its arenas. Large blocks such as
// surfaces can be mapped, and a leak of them would not show in uordblks alone.
size_t heap_in_use()
{
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

class KeptFrames : public testing::Test {
  protected:
    void SetUp() override
    {
        sandbox::FakeClock::install();
        sandbox::release_all();
        // The settings screen is drawn from shared globals; fixed values give each test the same
        // starting frame.
        settingsItem = 0;
        cpuClockMhz = 200;
    }
    void TearDown() override
    {
        // Both screens are left whatever the test drew, so no kept copy or hold on the background
        // reaches the next test. The fake clock stays in place until that is done.
        leave_menu();
        leave_settings();
        sandbox::FakeClock::uninstall();
    }
};

TEST(Kept, GivesBackThePartItKeptWhereItWasTaken)
{
    sandbox::start_display();
    SDL_Surface *picture = reference::shades();
    SDL_Surface *drawn = reference::copy_of(picture);
    DrawKept kept = {};
    // Keeps 100 by 50 pixels from (30, 40). same_pixels takes inclusive corners, so the part ends
    // at column 129 (30 + 100 - 1) and row 89 (40 + 50 - 1).
    ASSERT_TRUE(draw_keep(&kept, drawn, 30, 40, 100, 50, picture));

    SDL_Surface *dest = reference::copy_of(screen);
    SDL_FillRect(dest, NULL, 0);
    SDL_Surface *black = reference::copy_of(dest);
    draw_kept_blit(dest, &kept);
    EXPECT_TRUE(reference::same_pixels(dest, drawn, 30, 40, 129, 89));
    // This and the next three checks cover the bands above, below, left and right of the part, so
    // a blit that spilled by one pixel would be caught.
    EXPECT_TRUE(reference::same_pixels(dest, black, 0, 0, 319, 39));
    EXPECT_TRUE(reference::same_pixels(dest, black, 0, 90, 319, 239));
    EXPECT_TRUE(reference::same_pixels(dest, black, 0, 40, 29, 89));
    EXPECT_TRUE(reference::same_pixels(dest, black, 130, 40, 319, 89));

    draw_kept_release(&kept);
    for (SDL_Surface *s : {picture, drawn, dest, black})
        SDL_FreeSurface(s);
}

TEST(Kept, FitsOnlyThePictureItWasDrawnOverOnTheSameFormat)
{
    sandbox::start_display();
    SDL_Surface *picture = reference::shades();
    // Made the same way as the first picture but a surface of its own: fitting goes by which
    // surface it is, not by how it looks.
    SDL_Surface *other = reference::shades();
    SDL_Surface *wide =
        SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    ASSERT_TRUE(wide != NULL);
    DrawKept kept = {};
    // An empty DrawKept has a null picture too, so comparing pictures alone would call this a
    // match.
    EXPECT_FALSE(draw_kept_fits(&kept, NULL, screen)) << "nothing kept";
    ASSERT_TRUE(draw_keep(&kept, screen, 0, 0, 320, 240, picture));

    EXPECT_TRUE(draw_kept_fits(&kept, picture, screen));
    EXPECT_FALSE(draw_kept_fits(&kept, other, screen));
    EXPECT_FALSE(draw_kept_fits(&kept, picture, wide));
    draw_kept_release(&kept);
    EXPECT_FALSE(draw_kept_fits(&kept, picture, screen));
    for (SDL_Surface *s : {picture, other, wide})
        SDL_FreeSurface(s);
}

TEST(Kept, HoldsItsPictureSoThatNoNewOneTakesItsPlace)
{
    sandbox::start_display();
    SDL_Surface *picture = reference::shades();
    DrawKept kept = {};
    ASSERT_TRUE(draw_keep(&kept, screen, 0, 0, 320, 240, picture));
    // One count for the owner and one for the kept copy.
    EXPECT_EQ(2, picture->refcount);

    SDL_FreeSurface(picture); // its owner lets it go
    EXPECT_EQ(1, picture->refcount);
    // The old picture's memory is still in use, so a new surface cannot get its address. Without
    // that hold, a new background at the same address would pass for the old one.
    SDL_Surface *next = reference::shades();
    EXPECT_NE(picture, next);
    EXPECT_FALSE(draw_kept_fits(&kept, next, screen));

    draw_kept_release(&kept); // frees the picture: a second free would show under ASan
    EXPECT_TRUE(kept.pixels == NULL);
    EXPECT_TRUE(kept.over == NULL);
    SDL_FreeSurface(next);
}

TEST_F(KeptFrames, AFrameFromTheKeptCopyIsTheFrameBlendedAfresh)
{
    for (const KeptScreen &s : screens) {
        SCOPED_TRACE(s.name);
        // Drops any copy kept earlier, so the next draw has to blend and the one after it can use
        // the copy.
        s.leave();
        s.draw();
        SDL_Surface *blended = reference::copy_of(screen);
        // Nothing of the frame before may show through the next one.
        SDL_FillRect(screen, NULL, 0);
        s.draw();
        EXPECT_TRUE(reference::same_pixels(screen, blended, 0, 0, 319, 239));
        SDL_FreeSurface(blended);
    }
}

TEST_F(KeptFrames, ANewBackgroundIsBlendedAfresh)
{
    for (const KeptScreen &s : screens) {
        SCOPED_TRACE(s.name);
        s.draw();
        // Twice: the second picture may be given the first one's memory.
        for (int i = 0; i < 2; ++i) {
            replace_background(reference::shades());
            s.draw();
            SDL_Surface *shown = reference::copy_of(screen);
            // Leaving drops the kept copy, so the following draw blends over the current
            // background and serves as the reference for the frame saved above.
            s.leave();
            s.draw();
            EXPECT_TRUE(reference::same_pixels(shown, screen, 0, 0, 319, 239)) << "picture " << i;
            SDL_FreeSurface(shown);
        }
    }
    // Loads the launcher's own images again, so later tests do not run on the test picture.
    sandbox::stdout_of(launcher_load_images);
}

TEST_F(KeptFrames, LeavingAScreenLetsItsBackgroundGo)
{
    for (const KeptScreen &s : screens) {
        SCOPED_TRACE(s.name);
        s.draw();
        // The global holds one count and the kept copy the other. Leaving must give back exactly
        // one: none would leak the picture, and two would free it while the global still points at
        // it.
        EXPECT_EQ(2, backgroundImage->refcount);
        s.leave();
        EXPECT_EQ(1, backgroundImage->refcount);
    }
}

TEST_F(KeptFrames, LaterLoadingFramesPrintTheSameLinesAndDoNotPause)
{
    // Makes the first call a blending one, so the two texts compare a fresh frame with a kept one.
    leave_menu();
    const std::string first = sandbox::stdout_of(launcher_draw_loading);
    const std::string later = sandbox::stdout_of(launcher_draw_loading);
    EXPECT_EQ(first, later);
    const size_t open = first.find("Loading \"font.ttf\"...");
    ASSERT_NE(std::string::npos, open) << first;
    EXPECT_LT(open, first.find("Closing font...")) << first;
    EXPECT_EQ(0u, sandbox::FakeClock::pausedMs);
}

TEST_F(KeptFrames, VisitsAndLaunchesDoNotGrowTheHeap)
{
    // Draws each screen twice, once to blend and once from the copy, then leaves it. Reloading the
    // images at the start renews the background the copies depend on.
    auto visit = [] {
        sandbox::stdout_of(launcher_load_images);
        loading_frame();
        loading_frame();
        leave_menu();
        settings_frame();
        settings_frame();
        leave_settings();
    };
    // Lets one-time allocations and caches settle before the heap is measured.
    for (int i = 0; i < 10; ++i)
        visit();
    const size_t before = heap_in_use();
    for (int i = 0; i < 200; ++i)
        visit();
    // The 16384 bytes allowed come to about 82 for each of the 200 visits, far less than one
    // leaked surface per visit would take.
    EXPECT_LE(heap_in_use(), before + 16 * 1024) << "grew from " << before;
}

} // namespace
