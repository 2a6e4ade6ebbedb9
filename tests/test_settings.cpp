// The settings screen: its controller rows, what B does on each item, what a
// restart keeps, the battery line, and the highlight.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/hw.h"
#include "input/input.h"
#include "launcher/images.h"
#include "launcher/launch.h"
#include "launcher/menu.h"
#include "launcher/settings.h"
#include "screen/assets.h"
#include "screen/draw.h"
#include "screen/screen.h"
#include "support/environment.h"
#include "support/reference.h"
#include "support/sandbox.h"
#include "support/transcript.h"

namespace {

// Drives the settings screen with simulated buttons and checks the globals it shares with the
// launcher (clock, prescaler, selected item), the display clock register, lcd.cfg and the pixels
// drawn. The fixture puts that shared state back before a test, and tables whose rows must not
// affect one another call its reset again for each row. Pixel checks redraw what is expected on a
// second surface, or probe single points of the highlight border. The restart test runs this same
// program again with an environment variable set, which makes a static initialiser print the
// starting values and end the process before main.
const char FRESH_START[] = "LAUNCHER_TEST_FRESH_START";
// Seeded into the display clock register by reset. It differs from the values the prescaler items
// write (0x8A00 and 0x8800), so a store shows up as a change.
const uint16_t UNTOUCHED = 0x1234;

// When the restart test starts this program afresh, it only reports what a
// new start of the launcher holds, before any test machinery runs.
int report_fresh_start()
{
    // Presence alone decides, whatever the variable's value. In a normal run the 0 returned here
    // lets start-up go on to the tests.
    if (!getenv(FRESH_START))
        return 0;
    // The prescaler is loaded before printing, while the clock is printed as the program
    // initialises it.
    hw_load_lcd_prescaler();
    printf("%d %d\n", lcdPrescaler, cpuClockMhz);
    // Output to a pipe is block buffered, so the line is pushed out before the process ends.
    fflush(stdout);
    // No return statement follows, so the function relies on this call not coming back.
    sandbox::end_child(0);
}

// Initialisers in one source file run from top to bottom, so this must stay above the
// environment's registration for the restarted copy to end before that environment is created.
[[maybe_unused]] const int freshStart = report_fresh_start();

// GoogleTest takes ownership of the registered environment and deletes it, so nothing here frees
// it.
[[maybe_unused]] testing::Environment *const environment =
    testing::AddGlobalTestEnvironment(new sandbox::LauncherEnvironment);

// Presses the buttons, lets the controller act once, and lets them go again.
InputResult hold(const std::vector<int> &buttons)
{
    return sandbox::hold_buttons(buttons, settings_handle_input);
}

// Whether the screen's band around y shows `text` as the settings frame draws it.
bool shows_line(const char *text, int y)
{
    // Using the screen's own colour masks makes both surfaces round colours to 16 bits alike;
    // otherwise equal drawings could differ in their low bits.
    const SDL_PixelFormat *f = screen->format;
    SDL_Surface *expected =
        SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 16, f->Rmask, f->Gmask, f->Bmask, 0);
    // The order counts: the white veil goes over the background but under the text, so the text
    // keeps its full colour.
    draw_blit_at(expected, backgroundImage, 0, 0);
    draw_overlay_box(expected, 0, 0, 320, 240, 0xFFFFFFCC);
    text_draw_centred(expected, menuFont, text, 160, y);
    bool same = true;
    // The band is 17 rows high and the full width, so stray pixels beside the text fail too. For y
    // = 30 it covers rows 22 to 38, clear of the line at 70.
    for (int row = y - 8; row <= y + 8; ++row) {
        for (int x = 0; x < 320; ++x) {
            uint8_t r1, g1, b1, r2, g2, b2;
            sandbox::pixel_rgb(screen, x, row, &r1, &g1, &b1);
            sandbox::pixel_rgb(expected, x, row, &r2, &g2, &b2);
            same = same && r1 == r2 && g1 == g2 && b1 == b2;
        }
    }
    SDL_FreeSurface(expected);
    return same;
}

bool is_black(int x, int y)
{
    uint8_t r, g, b;
    sandbox::pixel_rgb(screen, x, y, &r, &g, &b);
    // Exact zero can stand for the border because white at alpha 0xCC lifts even a black
    // background to about 204.
    return r == 0 && g == 0 && b == 0;
}

struct Item {
    const char *text;
    int y;
};
// The position in this array is the item's number in settingsItem, and y is the row its text is
// centred on.
const Item items[] = {
    {"Increase CPU clock frequency", 120},
    {"Decrease CPU clock frequency", 150},
    {"Increase LCD timing prescaler", 180},
    {"Decrease LCD timing prescaler", 210},
};

// The outer pixels of item k's highlight border, two pixels clear of its text.
struct Frame {
    int left, right, top, bottom;
};

// Measures the text with the menu font, so the frame follows the font. A text 100 wide and 12 high
// at y = 120 gives left 158 - 50 - 1 = 107, right 107 + 106 = 213, top 120 - 2 - 6 - 1 = 111 and
// bottom 111 + 18 = 129.
Frame frame_of(int k)
{
    SDL_Surface *text = text_render(menuFont, screen->format, items[k].text, 0);
    Frame f;
    f.left = 158 - text->w / 2 - 1;
    f.right = f.left + text->w + 6;
    f.top = items[k].y - 2 - text->h / 2 - 1;
    f.bottom = f.top + text->h + 6;
    SDL_FreeSurface(text);
    return f;
}

bool framed(int k)
{
    // Samples a single point, the left border at the text's middle row, which is enough to tell
    // whether the item is highlighted.
    return is_black(frame_of(k).left, items[k].y);
}

class Settings : public testing::Test {
  protected:
    void SetUp() override
    {
        sandbox::FakeClock::install();
        reset();
    }
    void TearDown() override
    {
        sandbox::release_all();
        // The blanked state outlives a test, so a case that ends with the picture off must not
        // pass it on.
        launcher_unblank();
        sandbox::FakeClock::uninstall();
    }
    static void reset()
    {
        sandbox::release_all();
        launcher_unblank();
        // The same clock that a fresh start reports in the restart test.
        cpuClockMhz = 200;
        lcdPrescaler = 0;
        settingsItem = 0;
        hw_write_register(REG_DISPLAY_CLOCK_SET, UNTOUCHED);
        // The result is ignored because the file is often absent already.
        unlink(sandbox::path("/usr/gp2x/lcd.cfg").c_str());
    }
};

TEST_F(Settings, EachRowOfTheTable)
{
    struct Case {
        std::string what;
        int item;
        bool blanked;
        std::vector<int> held;
        InputResult want;
        int wantItem, wantClock;
        bool wantBlanked;
    };
    const InputResult NONE = INPUT_NONE, HANDLED = INPUT_HANDLED, SWITCH = INPUT_SWITCH_SCREEN;
    // These 15 buttons are held together in one case, so a single INPUT_NONE covers them. The
    // diagonals are buttons of their own and do not count as UP or DOWN.
    const std::vector<int> ignored = {BTN_LEFT,     BTN_RIGHT,     BTN_UPLEFT, BTN_UPRIGHT,
                                      BTN_DOWNLEFT, BTN_DOWNRIGHT, BTN_START,  BTN_SELECT,
                                      BTN_L,        BTN_R,         BTN_CLICK,  BTN_A,
                                      BTN_Y,        BTN_VOLUP,     BTN_VOLDOWN};
    std::vector<Case> cases = {
        {"UP on item 0 wraps to 3", 0, false, {BTN_UP}, HANDLED, 3, 200, false},
        {"UP", 2, false, {BTN_UP}, HANDLED, 1, 200, false},
        {"UP from item 1 goes to 0", 1, false, {BTN_UP}, HANDLED, 0, 200, false},
        {"DOWN on item 3 wraps to 0", 3, false, {BTN_DOWN}, HANDLED, 0, 200, false},
        {"DOWN", 1, false, {BTN_DOWN}, HANDLED, 2, 200, false},
        {"DOWN from item 2 goes to 3", 2, false, {BTN_DOWN}, HANDLED, 3, 200, false},
        {"B acts on the item", 1, false, {BTN_B}, HANDLED, 1, 195, false},
        {"UP wins over DOWN and B", 1, false, {BTN_B, BTN_DOWN, BTN_UP}, HANDLED, 0, 200, false},
        {"B wins over X", 0, false, {BTN_X, BTN_B}, HANDLED, 0, 205, false},
        {"X leaves", 2, false, {BTN_X}, SWITCH, 2, 200, false},
        {"X while blanked turns the picture on", 2, true, {BTN_X}, SWITCH, 2, 200, false},
        {"B while blanked: the loop wakes", 0, true, {BTN_B}, HANDLED, 0, 205, true},
        {"every other button is ignored", 1, false, ignored, NONE, 1, 200, false},
        {"an ignored button while blanked", 1, true, {BTN_A}, NONE, 1, 200, true},
        {"nothing held", 1, false, {}, NONE, 1, 200, false},
    };
    // Each row alone, in the table's order, on item 1.
    const std::vector<Case> rows = {
        {"UP", 1, false, {BTN_UP}, HANDLED, 0, 200, false},
        {"DOWN", 1, false, {BTN_DOWN}, HANDLED, 2, 200, false},
        {"B", 1, false, {BTN_B}, HANDLED, 1, 195, false},
        {"X", 1, false, {BTN_X}, SWITCH, 1, 200, false},
    };
    // Adds cases built from the four single-button rows, to check which button wins when several
    // are held.
    for (const Case &c : sandbox::competing_rows(rows))
        cases.push_back(c);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before the item and blanking are set, since it selects item 0 and turns the
        // picture on.
        reset();
        settingsItem = c.item;
        // This is a toggle, so it blanks only because reset has just left the picture on.
        if (c.blanked)
            hw_toggle_screen_blank();

        InputResult result = INPUT_NONE;
        EXPECT_EQ("", sandbox::stdout_of([&] { result = hold(c.held); })) << "no clock is set";
        EXPECT_EQ(c.want, result);
        EXPECT_EQ(c.wantItem, settingsItem);
        EXPECT_EQ(c.wantClock, cpuClockMhz);
        EXPECT_EQ(c.wantBlanked, hw_screen_is_blanked() != 0);
        // No case above presses B with item 2 or 3 selected and expects it to act, so the
        // prescaler, register and file must stay as reset left them.
        EXPECT_EQ(0, lcdPrescaler);
        EXPECT_EQ(UNTOUCHED, hw_read_register(REG_DISPLAY_CLOCK_SET));
        EXPECT_FALSE(sandbox::exists("/usr/gp2x/lcd.cfg"));
    }
}

TEST_F(Settings, BActsOnTheHighlightedItem)
{
    struct Case {
        int item;
        int wantClock, wantPrescaler;
        uint16_t wantDisplayClock;
        const char *wantFile; // nullptr: not written
        std::vector<std::string> order;
    };
    // The prescaler moves by one per press, and the values expected for 1 and -1 lie 0x200 apart,
    // or 0x100 per step.
    const Case cases[] = {
        {0, 205, 0, UNTOUCHED, nullptr, {}},
        {1, 195, 0, UNTOUCHED, nullptr, {}},
        // The display timing first, then the file.
        {2, 200, 1, 0x8A00, "1", {"store 0924=8A00", "lcd.cfg \"1\""}},
        {3, 200, -1, 0x8800, "-1", {"store 0924=8800", "lcd.cfg \"-1\""}},
        // settingsItem is shared: a number that names no item acts on nothing.
        {4, 200, 0, UNTOUCHED, nullptr, {}},
        {-1, 200, 0, UNTOUCHED, nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("item " + std::to_string(c.item));
        reset();
        settingsItem = c.item;

        // Recording starts after reset, so the register store and file removal done there stay out
        // of the compared order.
        transcript::begin();
        EXPECT_EQ(INPUT_HANDLED, hold({BTN_B}));
        const std::vector<std::string> order = transcript::end();
        EXPECT_EQ(c.order, order) << transcript::show(order);
        EXPECT_EQ(c.item, settingsItem);
        EXPECT_EQ(c.wantClock, cpuClockMhz);
        EXPECT_EQ(c.wantPrescaler, lcdPrescaler);
        EXPECT_EQ(c.wantDisplayClock, hw_read_register(REG_DISPLAY_CLOCK_SET));
        EXPECT_EQ(c.wantFile != nullptr, sandbox::exists("/usr/gp2x/lcd.cfg"));
        // Guards the comparison below, as a null wantFile cannot be compared as a string.
        if (c.wantFile) {
            EXPECT_EQ(c.wantFile, sandbox::read_file("/usr/gp2x/lcd.cfg"));
        }
    }
}

TEST_F(Settings, ClockStepsAreShownAndAppliedOnlyAtLaunch)
{
    struct Case {
        int item;
        int presses;
        int wantClock;
        const char *wantLine;
        uint16_t wantPllAtLaunch;
    };
    // Five steps of 5 take 200 to 225, and 41 steps down take it to 200 - 205 = -5. The clock has
    // no lower stop at zero, and a launch still writes a register value for it.
    const Case cases[] = {
        {0, 5, 225, "CPU clock frequency: 225 Mhz", 0x5304},
        {1, 41, -5, "CPU clock frequency: -5 Mhz", 0x0004},
    };
    sandbox::add_shortcut("game");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wantLine);
        cpuClockMhz = 200;
        settingsItem = c.item;
        // Gives the PLL register a known value, 0x2E04, that matches neither launch value, so a
        // press that touched the CPU clock would be noticed.
        hw_set_cpu_clock(133);
        for (int i = 0; i < c.presses; ++i)
            ASSERT_EQ(INPUT_HANDLED, hold({BTN_B}));

        EXPECT_EQ(c.wantClock, cpuClockMhz);
        settings_draw();
        EXPECT_TRUE(shows_line(c.wantLine, 30));
        EXPECT_EQ(0x2E04, hw_read_register(REG_CPU_PLL_SET)) << "the CPU keeps its clock";

        // Clears the record left by the previous row's launch, so the single run counted below
        // belongs to this one.
        unlink(sandbox::path("/tmp/ran").c_str());
        launcher_launch_shortcut("game");
        EXPECT_EQ(c.wantPllAtLaunch, hw_read_register(REG_CPU_PLL_SET));
        EXPECT_EQ(1u, sandbox::ran_scripts().size());
    }
}

TEST_F(Settings, ARestartKeepsThePrescalerButNotTheClock)
{
    // Item 3 lowers the prescaler to -1 and saves it, then item 0 raises the clock to 205 in
    // memory alone.
    settingsItem = 3;
    ASSERT_EQ(INPUT_HANDLED, hold({BTN_B}));
    settingsItem = 0;
    ASSERT_EQ(INPUT_HANDLED, hold({BTN_B}));
    ASSERT_EQ(205, cpuClockMhz);

    char self[4096];
    // readlink adds no terminator, so one byte is kept back for it.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    // A plain fork would inherit the changed globals; replacing the child's program image makes
    // them start anew. The variable is set in the child, so this process stays unaffected.
    const sandbox::ChildResult fresh = sandbox::run_in_child([&self] {
        setenv(FRESH_START, "1", 1);
        execl(self, self, (char *)NULL);
    });

    EXPECT_EQ(0, fresh.status);
    EXPECT_EQ("-1 200\n", fresh.output) << "prescaler, then clock";
}

TEST_F(Settings, TheBatteryLineIsReadForEachFrame)
{
    struct Case {
        uint16_t reading;
        const char *wantLine;
    };
    // Full comes round again at the end to show that the line can rise as well as fall.
    const Case cases[] = {
        {800, "Battery charge: Full"},
        {700, "Battery charge: Medium"},
        {100, "Battery charge: Empty"},
        {800, "Battery charge: Full"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wantLine);
        sandbox::write_battery(c.reading);
        settings_draw();
        EXPECT_TRUE(shows_line(c.wantLine, 70));
    }
    // The fixture does not restore the battery, so a full reading is left for later tests.
    sandbox::write_battery(800);
}

TEST_F(Settings, TheHighlightFramesTheSelectedItem)
{
    for (int selected = 0; selected < SETTINGS_ITEM_COUNT; ++selected) {
        SCOPED_TRACE("item " + std::to_string(selected));
        settingsItem = selected;
        settings_draw();
        // Checking the unselected items too catches a highlight left over from the previous
        // selection.
        for (int k = 0; k < SETTINGS_ITEM_COUNT; ++k) {
            const Frame f = frame_of(k);
            const bool want = k == selected;
            EXPECT_EQ(want, is_black(f.left, items[k].y)) << "left of item " << k;
            EXPECT_EQ(want, is_black(f.right, items[k].y)) << "right of item " << k;
            EXPECT_EQ(want, is_black(160, f.top)) << "above item " << k;
            EXPECT_EQ(want, is_black(160, f.bottom)) << "below item " << k;
            // Holds for the selected item as well, so a border thicker than one pixel fails.
            EXPECT_FALSE(is_black(f.left - 1, items[k].y)) << "beyond the frame of item " << k;
        }
    }
}

TEST_F(Settings, TheHighlightBlendsItsColoursOverTheItem)
{
    // Drawn with item 1 selected to get item 0 without its highlight; the copy is needed because
    // the next draw changes the screen.
    settingsItem = 1;
    settings_draw();
    SDL_Surface *want = reference::copy_of(screen);
    settingsItem = 0;
    settings_draw();

    // Item 0 as it was unhighlighted, with white at alpha 0x80 over the text,
    // 2 px beyond it on every side, and an opaque 1 px black border.
    int w, h;
    reference::text_size(MENU_FONT_POINTS, items[0].text, &w, &h);
    const int left = 158 - w / 2, top = items[0].y - 2 - h / 2;
    draw_framed_box(want, left, top, w + 4, h + 4, 0xFFFFFF80, 1, 0x000000FF);
    // The compared area reaches past the border, so paint spilling outside it is caught.
    EXPECT_TRUE(reference::same_pixels(screen, want, left - 3, top - 3, left + w + 7, top + h + 7));
    SDL_FreeSurface(want);
}

TEST_F(Settings, ThePrescalerLineShowsItsLabelAndValue)
{
    const int values[] = {0, -7, 12};
    for (int value : values) {
        SCOPED_TRACE(value);
        lcdPrescaler = value;
        settings_draw();

        // The background under the white veil, and the line centred on (160, 50).
        char line[64];
        snprintf(line, sizeof line, "LCD timing prescaler: %i", value);
        SDL_Surface *want = reference::copy_of(backgroundImage);
        reference::box(want, 0, 0, 319, 239, 0xFFFFFFCC);
        reference::text(want, MENU_FONT_POINTS, line, 160, 50);
        int w, h;
        reference::text_size(MENU_FONT_POINTS, line, &w, &h);
        // Compares just the text's own rows across the full width: a height of 12 gives rows 44 to
        // 55.
        EXPECT_TRUE(reference::same_pixels(screen, want, 0, 50 - h / 2, 319, 50 - h / 2 + h - 1));
        SDL_FreeSurface(want);
    }
}

TEST_F(Settings, TheItemIsKeptAcrossLeavingAndComingBack)
{
    // Two presses move from item 0 to item 2, and B there raises the prescaler to 1.
    ASSERT_EQ(INPUT_HANDLED, hold({BTN_DOWN}));
    ASSERT_EQ(INPUT_HANDLED, hold({BTN_DOWN}));
    ASSERT_EQ(INPUT_HANDLED, hold({BTN_B}));
    // X is queued before the screens run, so the settings screen finds it at its first poll.
    sandbox::push_button(BTN_X, true);
    sandbox::make_poll_due();

    sandbox::stdout_of([] {
        launcher_run_screen(&settingsScreen);
        launcher_run_screen(&menuScreen);
        launcher_run_screen(&settingsScreen);
    });

    EXPECT_EQ(2, settingsItem);
    // Reads the frame left by the last screen run, so the kept item must be drawn as well as
    // stored.
    EXPECT_TRUE(framed(2));
    EXPECT_FALSE(framed(0));
    EXPECT_EQ(1, lcdPrescaler);
    EXPECT_EQ(200, cpuClockMhz);
}

} // namespace
