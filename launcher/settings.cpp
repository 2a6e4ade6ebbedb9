// The settings screen: the clock for launched programs, the LCD timing
// prescaler (applied and saved at every step) and the battery charge.
#include "launcher/settings.h"

#include <stdio.h>

#include "device/battery.h"
#include "device/hw.h"
#include "input/input.h"
#include "launcher/images.h"
#include "screen/assets.h"
#include "screen/draw.h"
#include "screen/screen.h"

int cpuClockMhz = 200;
int settingsItem = 0;

namespace {

const uint32_t VEIL = 0xFFFFFFCC;
const uint32_t HIGHLIGHT_FILL = 0xFFFFFF80;
const uint32_t HIGHLIGHT_BORDER = 0x000000FF;
const int HIGHLIGHT_MARGIN = 2;

// The background under its veil, kept from the first frame of each visit to
// the screen: blending the veil costs more than the rest of a frame, and the
// background does not change while the screen is shown.
DrawKept veiledBackground;

void change_clock(int steps)
{
    cpuClockMhz += steps * CPU_CLOCK_STEP_MHZ;
}

void change_prescaler(int steps)
{
    lcdPrescaler += steps;
    hw_set_lcd_prescaler(lcdPrescaler);
    hw_save_lcd_prescaler();
}

struct SettingsItem {
    const char *text;
    int y;
    void (*change)(int steps);
    int steps;
};

// text, centre y, what B does, by how many steps
const SettingsItem itemTable[] = {
    {"Increase CPU clock frequency", 120, change_clock, 1},
    {"Decrease CPU clock frequency", 150, change_clock, -1},
    {"Increase LCD timing prescaler", 180, change_prescaler, 1},
    {"Decrease LCD timing prescaler", 210, change_prescaler, -1},
};
typedef char
    item_table_size_check[(sizeof itemTable / sizeof itemTable[0] == SETTINGS_ITEM_COUNT) ? 1 : -1];

void draw_info_lines(void)
{
    char line[64];
    sprintf(line, "CPU clock frequency: %i Mhz", cpuClockMhz);
    text_draw_centred(screen, menuFont, line, SCREEN_CENTRE_X, 30);
    sprintf(line, "LCD timing prescaler: %i", lcdPrescaler);
    text_draw_centred(screen, menuFont, line, SCREEN_CENTRE_X, 50);
    sprintf(line, "Battery charge: %s", battery_charge_label());
    text_draw_centred(screen, menuFont, line, SCREEN_CENTRE_X, 70);
}

void draw_item(int k)
{
    const SettingsItem *item = &itemTable[k];
    SDL_Surface *text = text_render(menuFont, screen->format, item->text, 0);
    draw_blit_centred(screen, text, SCREEN_CENTRE_X, item->y);
    if (text && k == settingsItem) {
        int w = text->w;
        int h = text->h;
        draw_framed_box(screen, SCREEN_CENTRE_X - HIGHLIGHT_MARGIN - w / 2,
                        item->y - HIGHLIGHT_MARGIN - h / 2, w + 2 * HIGHLIGHT_MARGIN,
                        h + 2 * HIGHLIGHT_MARGIN, HIGHLIGHT_FILL, 1, HIGHLIGHT_BORDER);
    }
    SDL_FreeSurface(text);
}

void draw_veiled_background(void)
{
    if (draw_kept_fits(&veiledBackground, backgroundImage, screen)) {
        draw_kept_blit(screen, &veiledBackground);
        return;
    }
    draw_blit_at(screen, backgroundImage, 0, 0);
    draw_overlay_box(screen, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, VEIL);
    draw_keep(&veiledBackground, screen, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, backgroundImage);
}

void item_up(void)
{
    if (--settingsItem < 0)
        settingsItem = SETTINGS_ITEM_COUNT - 1;
}

void item_down(void)
{
    if (++settingsItem >= SETTINGS_ITEM_COUNT)
        settingsItem = 0;
}

void item_act(void)
{
    // NOTE: settingsItem is shared, so it may have been set from outside: a
    // value that names no item acts on nothing.
    if (settingsItem < 0 || settingsItem >= SETTINGS_ITEM_COUNT)
        return;
    itemTable[settingsItem].change(itemTable[settingsItem].steps);
}

void leave(void)
{
    // The menu reloads the background: the next visit veils it afresh.
    draw_kept_release(&veiledBackground);
    launcher_unblank();
}

// waits for (any one held), action, result
const InputRule settingsRules[] = {
    {DIR_UP, item_up, INPUT_HANDLED},
    {DIR_DOWN, item_down, INPUT_HANDLED},
    {HELD_B, item_act, INPUT_HANDLED},
    {HELD_X, leave, INPUT_SWITCH_SCREEN},
};

} // namespace

const Screen settingsScreen = {NULL, settings_draw, settings_handle_input};

void settings_draw_text(void)
{
    draw_info_lines();
    for (int k = 0; k < SETTINGS_ITEM_COUNT; ++k)
        draw_item(k);
}

void settings_draw(void)
{
    draw_veiled_background();
    settings_draw_text();
    SDL_Flip(screen);
    launcher_pause(FRAME_PAUSE_MS);
}

InputResult settings_handle_input(void)
{
    // The first row whose buttons are held acts, so its order is the priority.
    return launcher_apply_rules(settingsRules, sizeof settingsRules / sizeof settingsRules[0]);
}
