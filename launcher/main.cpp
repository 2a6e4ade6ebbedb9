// The launcher's entry point.
//
// How the pieces meet: main brings the display up (screen/), opens the menu
// font, the joystick and the button tracker (input/), then programs the SoC
// (device/: clock, second core, display timing). From then on it alternates
// between two screens, each run by launcher_run_screen (launcher/loop.cpp):
// the menu (launcher/menu_input.cpp loads the launcher's pictures,
// launcher/images.cpp, and scans the shortcuts, launcher/shortcuts.cpp, each
// time it is entered, and acts on its buttons; launcher/menu.cpp draws it;
// launcher/launch.cpp runs shortcuts and hands over to the console's menu
// program) and the settings screen (launcher/settings.cpp). The program
// never returns from main: it replaces itself with the console's menu program
// on request, or ends when a display, picture or font cannot be had.
// The product code that differs between the console and a PC lives in
// platform/; on the console, what lies below SDL (the buttons' GPIO driver,
// fbcon's patches, the old-ABI C library) is the console root's, in sdk/.
// Start reading main().
#include <stdio.h>

#include "device/hw.h"
#include "input/input.h"
#include "launcher/loop.h"
#include "launcher/menu.h"
#include "launcher/settings.h"
#include "platform/platform.h"
#include "screen/assets.h"
#include "screen/screen.h"

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    // Each progress line reaches a log or a pipe as soon as it is complete.
    setvbuf(stdout, NULL, _IOLBF, 0);
    platform_init();

    screen = screen_init_display(SCREEN_WIDTH, SCREEN_HEIGHT, SCREEN_BITS_PER_PIXEL);
    font_open_menu_font();
    screen_open_joystick(0);
    input_reset();
    hw_load_lcd_prescaler();
    hw_startup();
    hw_set_cpu_clock(MENU_CLOCK_MHZ);
    hw_set_lcd_prescaler(lcdPrescaler);

    for (;;) {
        launcher_run_screen(&menuScreen);
        launcher_run_screen(&settingsScreen);
    }
}
