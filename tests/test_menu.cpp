// The menu frame read back from the display: slot geometry, the highlight,
// the page caption, the empty-card warning, and the paging arithmetic.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "launcher/images.h"
#include "launcher/menu.h"
#include "launcher/shortcuts.h"
#include "screen/assets.h"
#include "screen/draw.h"
#include "screen/screen.h"
#include "support/reference.h"
#include "support/sandbox.h"

namespace {

const std::string DIR = "/mnt/sd/shortcuts";
// Even, so a centred icon reaches 24 pixels to the left of its centre and 23 to the right.
const int ICON_SIZE = 48;

// Slots run left to right, then down: columns are 106 pixels apart, rows 90, and a name is centred
// 38 below its icon.
struct SlotPlace {
    int x;
    int iconY;
    int nameY;
};

// x, icon centre y, name centre y
const SlotPlace slotPlaces[SLOTS_PER_PAGE] = {
    {53, 90, 128}, {159, 90, 128}, {265, 90, 128}, {53, 180, 218}, {159, 180, 218}, {265, 180, 218},
};

// Two digits keep alphabetical and numeric order the same: s02 sorts before s10, while s2 would
// come after it.
std::string entry_name(int entry)
{
    char name[16];
    snprintf(name, sizeof name, "s%02d", entry);
    return name;
}

// A catalogue of `count` entries s00, s01, ..., each with a pure green icon.
void fill_catalogue(int count)
{
    // Starts from an empty directory, so entries of an earlier, larger catalogue do not linger.
    sandbox::remove_tree(DIR);
    sandbox::make_dir(DIR);
    const std::string green = sandbox::read_file("/green.bmp");
    for (int i = 0; i < count; ++i) {
        sandbox::write_file(DIR + "/" + entry_name(i), "#!/bin/sh\n");
        sandbox::write_file(DIR + "/" + entry_name(i) + ".img", green);
    }
    sandbox::stdout_of(shortcuts_scan);
    // A failure here ends this helper but not the calling test.
    ASSERT_EQ(count, shortcutTable.count);
}

struct Rgb {
    int r, g, b;
};

Rgb pixel(SDL_Surface *surface, int x, int y)
{
    uint8_t r, g, b;
    sandbox::pixel_rgb(surface, x, y, &r, &g, &b);
    Rgb rgb = {r, g, b};
    return rgb;
}

// The margins leave room for what a pure green loses in the display's 5-6-5 format.
bool is_green(int x, int y)
{
    Rgb p = pixel(screen, x, y);
    return p.r < 8 && p.g > 240 && p.b < 8;
}

// The largest channel counts, not the sum: differences of 5, 0 and 7 give 7.
int largest_difference(Rgb a, Rgb b)
{
    return std::max(abs(a.r - b.r), std::max(abs(a.g - b.g), abs(a.b - b.b)));
}

// The display keeps 5-6-5 bits of the background's 8-8-8.
bool shows_background(int x, int y)
{
    // Dropping the low three bits moves a channel by at most 7, hence a limit of 8.
    return largest_difference(pixel(screen, x, y), pixel(backgroundImage, x, y)) < 8;
}

bool differs_from_background(int x, int y)
{
    // The limit lies well above the 8 used for a match. A difference from 8 to 24 passes neither
    // check, so a faint trace fails a test whichever way it asks.
    return largest_difference(pixel(screen, x, y), pixel(backgroundImage, x, y)) > 24;
}

// Where the highlight box around a name would be drawn.
struct Box {
    // The border lies just outside these edges, at left - 1 and right + 1, and the untouched
    // background starts one pixel further out.
    int left, top, right, bottom;
};

Box highlight_box(int slot, const std::string &name)
{
    // Rendered just to be measured, so the name must give a surface. With a text 30 wide in slot
    // 0, left is 53 - 15 - 4 = 34 and right is 34 + 38 = 72, four pixels of padding on either
    // side.
    SDL_Surface *text = text_render(menuFont, screen->format, name.c_str(), 0);
    const SlotPlace &at = slotPlaces[slot];
    Box box = {at.x - text->w / 2 - 4, at.nameY - text->h / 2, 0, 0};
    box.right = box.left + text->w + 8;
    box.bottom = box.top + text->h;
    SDL_FreeSurface(text);
    return box;
}

// Checks the border band on all four sides and the background just beyond it.
void expect_highlight(int slot, const std::string &name, bool drawn)
{
    const Box box = highlight_box(slot, name);
    const int midX = slotPlaces[slot].x;
    const int midY = slotPlaces[slot].nameY;
    // Sides come in the order left, right, top, bottom, so "side 2" in a failure is the top. Each
    // is probed at its middle.
    const int band[4][2] = {
        {box.left - 1, midY}, {box.right + 1, midY}, {midX, box.top - 1}, {midX, box.bottom + 1}};
    const int beyond[4][2] = {
        {box.left - 2, midY}, {box.right + 2, midY}, {midX, box.top - 2}, {midX, box.bottom + 2}};
    for (int side = 0; side < 4; ++side) {
        SCOPED_TRACE(testing::Message() << "side " << side);
        if (drawn)
            EXPECT_TRUE(differs_from_background(band[side][0], band[side][1]));
        else
            EXPECT_TRUE(shows_background(band[side][0], band[side][1]));
        // Holds with or without a highlight: a border wider than one pixel fails here.
        EXPECT_TRUE(shows_background(beyond[side][0], beyond[side][1]));
    }
}

// Whether the icon is centred on the slot: its corners are green, the
// columns just outside are not.
void expect_icon(int slot, bool drawn)
{
    const SlotPlace &at = slotPlaces[slot];
    // In slot 0 the icon covers columns 29 to 76, so the probes just outside are 28 and 77. Those
    // two must not be green even when an icon is drawn.
    const int half = ICON_SIZE / 2;
    EXPECT_EQ(drawn, is_green(at.x, at.iconY));
    EXPECT_EQ(drawn, is_green(at.x - half, at.iconY - half));
    EXPECT_EQ(drawn, is_green(at.x + half - 1, at.iconY + half - 1));
    EXPECT_FALSE(is_green(at.x - half - 1, at.iconY));
    EXPECT_FALSE(is_green(at.x + half, at.iconY));
}

// The caption drawn alone over the background must match the frame's rows.
void expect_caption(const char *text)
{
    const SDL_PixelFormat *f = screen->format;
    // Shares the display's masks, so both pictures lose the same colour bits and can be compared
    // exactly.
    SDL_Surface *alone = SDL_CreateRGBSurface(SDL_SWSURFACE, screen->w, screen->h, 16, f->Rmask,
                                              f->Gmask, f->Bmask, 0);
    draw_blit_at(alone, backgroundImage, 0, 0);
    text_draw_centred(alone, menuFont, text, 160, 45);
    int differing = 0;
    // Rows 30 to 59 enclose the caption centred at 45 and end above the first icons, which start
    // at 90 - 24 = 66.
    for (int y = 30; y < 60; ++y)
        for (int x = 0; x < screen->w; ++x)
            differing += largest_difference(pixel(screen, x, y), pixel(alone, x, y)) > 0;
    SDL_FreeSurface(alone);
    EXPECT_EQ(0, differing) << "caption is not \"" << text << "\"";
}

// Counts dark text pixels over the full width, with both rows included. Dark means the three
// channels add up to less than 150.
int dark_pixels(int top, int bottom)
{
    int dark = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = 0; x < screen->w; ++x) {
            Rgb p = pixel(screen, x, y);
            dark += p.r + p.g + p.b < 150;
        }
    return dark;
}

// Display, images and the green icon file are set up once for the suite; the cursor and the fake
// clock are renewed for each test.
class Menu : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        sandbox::start_display();
        SDL_Surface *green = SDL_CreateRGBSurface(SDL_SWSURFACE, ICON_SIZE, ICON_SIZE, 24, 0xFF,
                                                  0xFF00, 0xFF0000, 0);
        SDL_FillRect(green, NULL, SDL_MapRGB(green->format, 0, 255, 0));
        // SDL opens files itself and needs the real path, whereas fill_catalogue reads the file
        // back by its sandbox name.
        ASSERT_EQ(0, SDL_SaveBMP(green, sandbox::path("/green.bmp").c_str())) << SDL_GetError();
        SDL_FreeSurface(green);
        sandbox::stdout_of(launcher_load_images);
    }
    void SetUp() override
    {
        sandbox::FakeClock::install();
        menu_reset_cursor();
        // Set by hand, so that no test sees an entry selected by the one before.
        menuCursor.selectedEntry = 0;
    }
    void TearDown() override
    {
        sandbox::FakeClock::uninstall();
    }
};

TEST_F(Menu, FrameShowsThePageOfTheCursor)
{
    struct Case {
        const char *label;
        int count, page, slot;
        int filled, highlighted, selected;
        const char *caption;
    };
    // In the last case page 1 holds just entry 6, so slot 4 is pulled back to slot 0 and the
    // selection becomes 1 * 6 + 0 = 6.
    const Case cases[] = {
        // label, count, page, slot, filled slots, highlighted slot, selected, caption
        {"one entry", 1, 0, 0, 1, 0, 0, "Page 1/1"},
        {"fourth entry starts the bottom row", 4, 0, 3, 4, 3, 3, "Page 1/1"},
        {"seven entries, first page", 7, 0, 2, 6, 2, 2, "Page 1/2"},
        {"slot 4 carried to a page of one", 7, 1, 4, 1, 0, 6, "Page 2/2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fill_catalogue(c.count);
        menuCursor.page = c.page;
        menuCursor.slot = c.slot;
        sandbox::FakeClock::pausedMs = 0;

        // Icons are in memory already: drawing reads no file.
        EXPECT_EQ("", sandbox::stdout_of(menu_draw));
        // The count was cleared above, so these 10 ms are the frame's own.
        EXPECT_EQ(10u, sandbox::FakeClock::pausedMs);
        // Read after drawing, because menu_draw itself may pull the slot back.
        EXPECT_EQ(c.highlighted, menuCursor.slot);
        EXPECT_EQ(c.selected, menuCursor.selectedEntry);
        for (int slot = 0; slot < SLOTS_PER_PAGE; ++slot) {
            SCOPED_TRACE(testing::Message() << "slot " << slot);
            expect_icon(slot, slot < c.filled);
            if (slot < c.filled)
                expect_highlight(slot, entry_name(c.page * SLOTS_PER_PAGE + slot),
                                 slot == c.highlighted);
        }
        expect_caption(c.caption);
    }
}

TEST_F(Menu, EmptyCatalogueShowsTheWarning)
{
    fill_catalogue(0);
    const std::string lines = sandbox::stdout_of(menu_draw);

    // Picture and font are loaded anew for each such frame.
    EXPECT_EQ("Loading \"warning.img\"...\t\t\t\tOK\n"
              "Loading \"font.ttf\"...\t\t\t\tOK\n"
              "Closing font...\t\t\t\tOK\n",
              lines);
    // Identical output the second time shows that neither picture nor font was kept from the first
    // frame.
    EXPECT_EQ(lines, sandbox::stdout_of(menu_draw));
    // -1 stands for no slot at all, while the page stays a valid 0 and the caption still reads
    // 1/1.
    EXPECT_EQ(-1, menuCursor.slot);
    EXPECT_EQ(-1, menuCursor.lastSlot);
    EXPECT_EQ(0, menuCursor.lastPage);
    EXPECT_TRUE(differs_from_background(160, 115));
    // The two lines of text are centred at rows 190 and 220; more than 50 dark pixels around each
    // means something was written there.
    EXPECT_GT(dark_pixels(185, 195), 50);
    EXPECT_GT(dark_pixels(215, 225), 50);
    // Probes slots 0 and 3, the left column, away from the picture centred at x 160.
    for (int slot = 0; slot < SLOTS_PER_PAGE; slot += 3)
        EXPECT_TRUE(shows_background(slotPlaces[slot].x, slotPlaces[slot].iconY));
    expect_caption("Page 1/1");
}

// Calls the arithmetic without drawing. 12 entries fill two pages exactly, so the last page is 1,
// not 2; 13 open a third page with one slot.
TEST_F(Menu, PagingFollowsTheCatalogue)
{
    struct Case {
        int count, page, slot;
        // lastSlot belongs to the cursor's page, not to the last one: with 7 entries it is 5 on
        // page 0 and 0 on page 1. With no entries it is -1, so a slot already at -1 is not pulled
        // back and the selection stays 99.
        int lastPage, lastSlot, slotAfter, selectedAfter;
    };
    // selectedEntry is 99 before; it becomes 0 only when the slot is pulled back.
    const Case cases[] = {
        // count, page, slot, lastPage, lastSlot, slot after, selected after
        {7, 0, 0, 1, 5, 0, 99}, {7, 1, 0, 1, 0, 0, 99},  {7, 1, 4, 1, 0, 0, 0},
        {6, 0, 5, 0, 5, 5, 99}, {12, 1, 5, 1, 5, 5, 99}, {13, 0, 0, 2, 5, 0, 99},
        {13, 2, 3, 2, 0, 0, 0}, {0, 0, 0, 0, -1, -1, 0}, {0, 0, -1, 0, -1, -1, 99},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.count << " entries, page " << c.page << ", slot " << c.slot);
        fill_catalogue(c.count);
        menuCursor.page = c.page;
        menuCursor.slot = c.slot;
        // No case has that many entries, so a 99 found afterwards was left untouched.
        menuCursor.selectedEntry = 99;
        menu_update_paging();
        EXPECT_EQ(c.lastPage, menuCursor.lastPage);
        EXPECT_EQ(c.lastSlot, menuCursor.lastSlot);
        EXPECT_EQ(c.slotAfter, menuCursor.slot);
        EXPECT_EQ(c.selectedAfter, menuCursor.selectedEntry);
    }
}

TEST_F(Menu, ShrunkCatalogueNeverShowsEntriesPastItsEnd)
{
    struct Case {
        int from, page, slot, to;
        int pageAfter, slotAfter, selectedAfter;
    };
    // From page 2, a shrink to 8 falls back to page 1, where slot 0 is entry 6. From slot 5 of
    // page 1, a shrink to 3 gives page 0 and its last filled slot, 2.
    const Case cases[] = {
        // from, page, slot, to, page after, slot after, selected after
        {13, 2, 0, 3, 0, 0, 0},
        {13, 2, 0, 8, 1, 0, 6},
        {13, 1, 5, 3, 0, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " entries shrink to " << c.to);
        fill_catalogue(c.from);
        menuCursor.page = c.page;
        menuCursor.slot = c.slot;
        // Draws the larger catalogue first, so the cursor and the screen hold its state when the
        // entries vanish.
        sandbox::stdout_of(menu_draw);

        fill_catalogue(c.to);
        sandbox::stdout_of(menu_draw);
        EXPECT_EQ(c.pageAfter, menuCursor.page);
        EXPECT_EQ(c.slotAfter, menuCursor.slot);
        EXPECT_EQ(c.selectedAfter, menuCursor.selectedEntry);
        EXPECT_LT(menuCursor.selectedEntry, shortcutTable.count);
        // Entries left for the page shown: 8 - 6 = 2 on page 1, or all 3 on page 0. The slots
        // after them must show no green icon.
        const int shown = c.to - c.pageAfter * SLOTS_PER_PAGE;
        for (int slot = 0; slot < SLOTS_PER_PAGE; ++slot) {
            SCOPED_TRACE(testing::Message() << "slot " << slot);
            EXPECT_EQ(slot < shown, is_green(slotPlaces[slot].x, slotPlaces[slot].iconY));
        }
    }
}

TEST_F(Menu, TheWarningFrameShowsThePictureAndTwoLines)
{
    fill_catalogue(0);
    sandbox::stdout_of(menu_draw);

    // Builds the expected frame separately from the menu's code: background, keyed picture, then
    // the two lines.
    SDL_Surface *want = reference::copy_of(backgroundImage);
    SDL_Surface *picture = reference::keyed_picture("warning.img");
    reference::blit_centred(want, picture, 160, 115);
    reference::text(want, 22, "No shortcuts found or", 160, 190);
    reference::text(want, 22, "no SD card mounted...", 160, 220);
    // Everything below the page caption belongs to the warning.
    int w, h;
    reference::text_size(MENU_FONT_POINTS, "Page 1/1", &w, &h);
    // Starts at the first row under the caption: with a text 20 high that is 45 - 10 + 20 = 55.
    // From there the full width is compared down to the last row.
    EXPECT_TRUE(reference::same_pixels(screen, want, 0, 45 - h / 2 + h, 319, 239));
    SDL_FreeSurface(picture);
    SDL_FreeSurface(want);
}

TEST_F(Menu, TheHighlightBlendsItsColoursOverTheName)
{
    fill_catalogue(2);
    // Highlighting slot 1 first gives a frame in which slot 0 has its icon and name but no box,
    // the base for the expected blend.
    menuCursor.slot = 1;
    sandbox::stdout_of(menu_draw);
    SDL_Surface *want = reference::copy_of(screen);
    menuCursor.slot = 0;
    sandbox::stdout_of(menu_draw);

    // Slot 0 as it was unhighlighted, with white at alpha 0x90 over the name
    // and a 1 px black border at alpha 0x90.
    const Box box = highlight_box(0, entry_name(0));
    draw_framed_box(want, box.left, box.top, box.right - box.left, box.bottom - box.top, 0xFFFFFF90,
                    1, 0x00000090);
    // The margin of 3 takes in the 1 px border and two pixels beyond it, so a box that is too
    // large also fails.
    EXPECT_TRUE(reference::same_pixels(screen, want, box.left - 3, box.top - 3, box.right + 3,
                                       box.bottom + 3));
    SDL_FreeSurface(want);
}

// An empty frame leaves the slot at -1, and drawing new entries does not move it. Nothing is
// highlighted, though selectedEntry is a valid 0.
TEST_F(Menu, EntriesAfterAnEmptyCatalogueStartUnhighlighted)
{
    fill_catalogue(0);
    sandbox::stdout_of(menu_draw);
    ASSERT_EQ(-1, menuCursor.slot);

    fill_catalogue(2);
    sandbox::stdout_of(menu_draw);
    EXPECT_EQ(-1, menuCursor.slot);
    EXPECT_EQ(0, menuCursor.selectedEntry);
    for (int slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(testing::Message() << "slot " << slot);
        expect_icon(slot, true);
        expect_highlight(slot, entry_name(slot), false);
    }
}

TEST_F(Menu, NameThatRendersToNothingStillSelects)
{
    // At one point a space has no width, so no surface comes back.
    TTF_Font *tiny = TTF_OpenFont("font.ttf", 1);
    ASSERT_TRUE(tiny);
    SDL_Surface *probe = text_render(tiny, screen->format, " ", 0);
    // Checked before menuFont is swapped, so an early return cannot leave the global pointing at
    // the tiny font.
    ASSERT_FALSE(probe) << "the fixture needs a text that renders to nothing";
    sandbox::remove_tree(DIR);
    sandbox::add_shortcut(" ");
    sandbox::stdout_of(shortcuts_scan);

    TTF_Font *menu = menuFont;
    menuFont = tiny;
    // With a single entry, drawing cannot arrive at 5, so the 0 expected below has to be written
    // by menu_draw even though the name has no surface.
    menuCursor.selectedEntry = 5;
    sandbox::stdout_of(menu_draw);
    // Restored before the tiny font is closed, or menuFont would point at freed memory for the
    // tests that follow.
    menuFont = menu;
    TTF_CloseFont(tiny);

    EXPECT_EQ(0, menuCursor.slot);
    EXPECT_EQ(0, menuCursor.selectedEntry);
}

} // namespace
