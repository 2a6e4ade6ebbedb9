// The menu frame: six shortcuts to a page, the highlight, the page caption,
// or the empty-card warning.
#include "launcher/menu.h"

#include <stdio.h>

#include "launcher/images.h"
#include "launcher/shortcuts.h"
#include "screen/assets.h"
#include "screen/draw.h"
#include "screen/screen.h"

// Each frame is rebuilt from shortcutTable and menuCursor: menu_draw lays down the background,
// menu_draw_page clamps the cursor and draws either the slots or the warning, and the caption and
// flip come last. Drawing also writes state, because the entry under the highlight is stored in
// selectedEntry, which the input handler launches. A cursor move therefore changes what is
// launched only once the next frame has been drawn.
MenuCursor menuCursor;
int iconsPerTopRow = 3;
int columnWidth = 106;

namespace {

const int TOP_ICON_Y = 90;
const int BOTTOM_ICON_Y = 180;
const int NAME_BELOW_ICON = 38;
const int CAPTION_Y = 45;

const uint32_t HIGHLIGHT_FILL = 0xFFFFFF90;
const uint32_t HIGHLIGHT_BORDER = 0x00000090;
const int HIGHLIGHT_MARGIN = 4;

const char WARNING_PICTURE[] = "warning.img";
const int WARNING_FONT_POINTS = 22;
const int WARNING_PICTURE_Y = 115;

struct WarningLine {
    const char *text;
    int y;
};

// text, centre y
const WarningLine warningLines[] = {
    {"No shortcuts found or", 190},
    {"no SD card mounted...", 220},
};

int slot_x(int slot)
{
    // Slots past the top row restart at column 0: with 3 icons per row and 106-pixel columns, slot
    // 4 is column 1, centred at 2 * 106 - 53 = 159.
    int column = slot < iconsPerTopRow ? slot : slot - iconsPerTopRow;
    return (column + 1) * columnWidth - columnWidth / 2;
}

int slot_icon_y(int slot)
{
    return slot < iconsPerTopRow ? TOP_ICON_Y : BOTTOM_ICON_Y;
}

void draw_slot(int slot, int entry)
{
    const ShortcutEntry *shortcut = &shortcutTable.entries[entry];
    int x = slot_x(slot);
    int iconY = slot_icon_y(slot);
    int nameY = iconY + NAME_BELOW_ICON;

    draw_blit_centred(screen, shortcut->icon, x, iconY);
    SDL_Surface *name = text_render(menuFont, screen->format, shortcut->name, 0);
    draw_blit_centred(screen, name, x, nameY);
    if (slot == menuCursor.slot) {
        // The name can be NULL; the box is then skipped, but the entry still becomes the selected
        // one.
        if (name) {
            int w = name->w;
            int h = name->h;
            draw_framed_box(screen, x - w / 2 - HIGHLIGHT_MARGIN, nameY - h / 2,
                            w + 2 * HIGHLIGHT_MARGIN, h, HIGHLIGHT_FILL, 1, HIGHLIGHT_BORDER);
        }
        menuCursor.selectedEntry = entry;
    }
    // The name is rendered anew for every slot and frame, so it is freed here; the icon belongs to
    // the catalogue and is not.
    SDL_FreeSurface(name);
}

} // namespace

void menu_reset_cursor(void)
{
    menuCursor.page = 0;
    menuCursor.lastPage = 0;
    menuCursor.slot = 0;
    menuCursor.lastSlot = 0;
}

void menu_update_paging(void)
{
    const int count = shortcutTable.count;
    menuCursor.lastPage = count > 0 ? (count - 1) / SLOTS_PER_PAGE : 0;
    // The catalogue can shrink while the menu is away: never show a page
    // that holds no entries.
    if (menuCursor.page > menuCursor.lastPage)
        menuCursor.page = menuCursor.lastPage;
    // Relies on the page clamp above. With 13 entries on page 2, 13 - 12 leaves 1, so lastSlot is
    // 0; an empty catalogue gives -1.
    int rest = count < SLOTS_PER_PAGE ? count : count - SLOTS_PER_PAGE * menuCursor.page;
    menuCursor.lastSlot = (rest < SLOTS_PER_PAGE ? rest : SLOTS_PER_PAGE) - 1;
    if (menuCursor.slot > menuCursor.lastSlot) {
        menuCursor.slot = menuCursor.lastSlot;
        menuCursor.selectedEntry = 0;
    }
}

void menu_draw_warning(void)
{
    SDL_Surface *picture = image_load(WARNING_PICTURE, ICON_COLOUR_KEY);
    TTF_Font *font = font_open(FONT_FILE, WARNING_FONT_POINTS);
    draw_blit_centred(screen, picture, SCREEN_CENTRE_X, WARNING_PICTURE_Y);
    for (size_t i = 0; i < sizeof warningLines / sizeof warningLines[0]; ++i)
        text_draw_centred(screen, font, warningLines[i].text, SCREEN_CENTRE_X, warningLines[i].y);
    SDL_FreeSurface(picture);
    font_close(font);
}

void menu_draw_page(void)
{
    menu_update_paging();
    if (shortcutTable.count <= 0) {
        menu_draw_warning();
        return;
    }
    for (int slot = 0; slot <= menuCursor.lastSlot; ++slot)
        draw_slot(slot, menuCursor.page * SLOTS_PER_PAGE + slot);
}

void menu_draw(void)
{
    draw_blit_at(screen, backgroundImage, 0, 0);
    menu_draw_page();
    char caption[32];
    // Pages count from 0 internally. Two full int values still fit: 29 bytes with the terminator.
    sprintf(caption, "Page %i/%i", menuCursor.page + 1, menuCursor.lastPage + 1);
    text_draw_centred(screen, menuFont, caption, SCREEN_CENTRE_X, CAPTION_Y);
    SDL_Flip(screen);
    launcher_pause(FRAME_PAUSE_MS);
}
