// The menu controller: moves the highlight, turns pages, rescans, opens the
// settings screen, launches a shortcut or leaves for the console's menu.
#include "launcher/menu.h"

#include "input/input.h"
#include "launcher/images.h"
#include "launcher/launch.h"
#include "launcher/shortcuts.h"

namespace {

void menu_prepare(void)
{
    launcher_load_images();
    shortcuts_scan();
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

void leave(void)
{
    launcher_release_loading_box();
    launcher_unblank();
}

void launch_selected(void)
{
    // Only an entry the catalogue holds now may run.
    if (menuCursor.selectedEntry >= 0 && menuCursor.selectedEntry < shortcutTable.count)
        launcher_launch_shortcut(shortcutTable.entries[menuCursor.selectedEntry].name);
}

// waits for (any one held), action, result
const InputRule menuRules[] = {
    {DIR_UPLEFT | DIR_DOWNLEFT | DIR_LEFT, move_left, INPUT_HANDLED},
    {DIR_UPRIGHT | DIR_RIGHT | DIR_DOWNRIGHT, move_right, INPUT_HANDLED},
    {DIR_UP, move_up, INPUT_HANDLED},
    {DIR_DOWN, move_down, INPUT_HANDLED},
    {HELD_L, page_back, INPUT_HANDLED},
    {HELD_R, page_forward, INPUT_HANDLED},
    {HELD_X, leave, INPUT_SWITCH_SCREEN},
    {HELD_CLICK, rescan, INPUT_HANDLED},
    {HELD_B | HELD_START, launch_selected, INPUT_HANDLED},
    // Comes back only when the console's menu program cannot be started.
    {HELD_SELECT, launcher_leave_for_console_menu, INPUT_NONE},
};

} // namespace

const Screen menuScreen = {menu_prepare, menu_draw, menu_handle_input};

InputResult menu_handle_input(void)
{
    // The first row whose buttons are held acts, so its order is the priority.
    return launcher_apply_rules(menuRules, sizeof menuRules / sizeof menuRules[0]);
}
