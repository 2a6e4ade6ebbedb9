// The menu controller: moves the highlight, turns pages, rescans, launches a
// shortcut through the shell, or hands the console to its own menu program.
#include "launcher/menu.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "device/hw.h"
#include "input/input.h"
#include "launcher/settings.h"
#include "launcher/shortcuts.h"
#include "platform/platform.h"
#include "screen/assets.h"
#include "screen/draw.h"
#include "screen/screen.h"

namespace {

const char CONSOLE_MENU_DIR[] = "/usr/gp2x";
const char CONSOLE_MENU_PATH[] = "/usr/gp2x/gp2xmenu.gph";

const char LOADING_FONT[] = "font.ttf";
const int LOADING_FONT_POINTS = 25;

// Inside double quotes these four keep a meaning to the shell.
const char SHELL_SPECIALS[] = "\"\\$`";

void menu_prepare(void)
{
    launcher_load_images();
    shortcuts_scan();
}

int holds_left(void)
{
    return buttonState.dirUpLeft || buttonState.dirDownLeft || buttonState.dirLeft;
}

int holds_right(void)
{
    return buttonState.dirUpRight || buttonState.dirRight || buttonState.dirDownRight;
}

int holds_up(void)
{
    return buttonState.dirUp;
}

int holds_down(void)
{
    return buttonState.dirDown;
}

int holds_l(void)
{
    return buttonState.held[BTN_L];
}

int holds_r(void)
{
    return buttonState.held[BTN_R];
}

int holds_x(void)
{
    return buttonState.held[BTN_X];
}

int holds_click(void)
{
    return buttonState.held[BTN_CLICK];
}

int holds_launch(void)
{
    return buttonState.held[BTN_B] || buttonState.held[BTN_START];
}

int holds_select(void)
{
    return buttonState.held[BTN_SELECT];
}

void move_left(void)
{
    if (--menuCursor.slot < 0)
        menuCursor.slot = menuCursor.lastSlot;
}

void move_right(void)
{
    if (++menuCursor.slot > menuCursor.lastSlot)
        menuCursor.slot = 0;
}

void move_up(void)
{
    if (menuCursor.slot - iconsPerTopRow >= 0)
        menuCursor.slot -= iconsPerTopRow;
}

void move_down(void)
{
    if (menuCursor.slot + iconsPerTopRow <= menuCursor.lastSlot)
        menuCursor.slot += iconsPerTopRow;
}

void page_back(void)
{
    if (menuCursor.page > 0)
        --menuCursor.page;
}

void page_forward(void)
{
    if (menuCursor.page != menuCursor.lastPage)
        ++menuCursor.page;
}

void rescan(void)
{
    menu_reset_cursor();
    shortcuts_scan();
}

void launch_selected(void)
{
    // Only an entry the catalogue holds now may run.
    if (menuCursor.selectedEntry >= 0 && menuCursor.selectedEntry < shortcutTable.count)
        launcher_launch_shortcut(shortcutTable.entries[menuCursor.selectedEntry].name);
}

void leave_for_console_menu(void)
{
    char dir[PLATFORM_PATH_MAX];
    char program[PLATFORM_PATH_MAX];
    char cwd[PLATFORM_PATH_MAX];
    launcher_unblank();
    hw_set_cpu_clock(cpuClockMhz);
    if (!platform_path(dir, sizeof dir, CONSOLE_MENU_DIR) ||
        !platform_path(program, sizeof program, CONSOLE_MENU_PATH))
        return;
    // NOTE: the pictures and font are found in the working directory, so a
    // failed hand-over must leave it as it was for the menu to go on.
    int cwdKnown = getcwd(cwd, sizeof cwd) != NULL;
    if (chdir(dir) != 0) {
        // execl is tried all the same: the program may not need its directory.
    }
    // NOTE: buffered lines would be lost with the process image.
    fflush(stdout);
    execl(program, program, (char *)NULL);
    if (cwdKnown && chdir(cwd) != 0) {
        // Nothing else to go back to; the next load reports what is missing.
    }
}

// condition, action, result; the first row that holds acts.
const InputRule menuRules[] = {
    {holds_left, move_left, INPUT_HANDLED},
    {holds_right, move_right, INPUT_HANDLED},
    {holds_up, move_up, INPUT_HANDLED},
    {holds_down, move_down, INPUT_HANDLED},
    {holds_l, page_back, INPUT_HANDLED},
    {holds_r, page_forward, INPUT_HANDLED},
    {holds_x, launcher_unblank, INPUT_SWITCH_SCREEN},
    {holds_click, rescan, INPUT_HANDLED},
    {holds_launch, launch_selected, INPUT_HANDLED},
    {holds_select, leave_for_console_menu, INPUT_NONE},
};
const size_t MENU_RULE_COUNT = sizeof menuRules / sizeof menuRules[0];
typedef char menu_rule_count_check[(MENU_RULE_COUNT == 10) ? 1 : -1];

} // namespace

const Screen menuScreen = {menu_prepare, menu_draw, menu_handle_input};

InputResult menu_handle_input(void)
{
    return launcher_apply_rules(menuRules, MENU_RULE_COUNT);
}

int launcher_build_command(char *out, size_t size, const char *scriptPath)
{
    const char prefix[] = "sh \"";
    const char *c;
    // The prefix, the closing quote and the zero, then the path with its escapes.
    size_t needed = sizeof prefix + 1;
    for (c = scriptPath; *c; ++c)
        needed += strchr(SHELL_SPECIALS, *c) ? 2 : 1;
    if (needed > size) {
        // NOTE: no half-built command may be left for a caller to run.
        if (size > 0)
            out[0] = '\0';
        return 0;
    }
    memcpy(out, prefix, sizeof prefix - 1);
    char *end = out + sizeof prefix - 1;
    for (c = scriptPath; *c; ++c) {
        if (strchr(SHELL_SPECIALS, *c))
            *end++ = '\\';
        *end++ = *c;
    }
    *end++ = '"';
    *end = '\0';
    return 1;
}

void launcher_draw_loading(void)
{
    TTF_Font *font = font_open(LOADING_FONT, LOADING_FONT_POINTS);
    draw_blit_at(screen, backgroundImage, 0, 0);
    draw_framed_box(screen, 30, 40, 260, 160, 0xFFFFFF90, 2, 0x000000FF);
    text_draw_centred(screen, font, "Loading...", 160, 120);
    font_close(font);
    SDL_Flip(screen);
}

void launcher_launch_shortcut(const char *name)
{
    char consolePath[PLATFORM_PATH_MAX];
    char path[PLATFORM_PATH_MAX];
    char command[2 * PLATFORM_PATH_MAX + 8];
    launcher_draw_loading();
    snprintf(consolePath, sizeof consolePath, "%s/%s", SHORTCUT_DIR, name);
    if (!platform_path(path, sizeof path, consolePath) ||
        !launcher_build_command(command, sizeof command, path))
        return;
    hw_set_cpu_clock(cpuClockMhz);
    // NOTE: flushed so our lines come before the script's own output.
    fflush(stdout);
    if (system(command) == -1) {
        // The shell's verdict is not ours to judge: the menu comes back either way.
    }
}
