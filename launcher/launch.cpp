// Launching a shortcut through the shell behind a loading box, and the
// hand-over to the console's own menu program.
#include "launcher/launch.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "device/hw.h"
#include "launcher/images.h"
#include "launcher/loop.h"
#include "launcher/settings.h"
#include "launcher/shortcuts.h"
#include "platform/platform.h"
#include "screen/assets.h"
#include "screen/draw.h"
#include "screen/screen.h"

namespace {

const char CONSOLE_MENU_DIR[] = "/usr/gp2x";
const char CONSOLE_MENU_PATH[] = "/usr/gp2x/gp2xmenu.gph";

const int LOADING_FONT_POINTS = 25;
const char LOADING_TEXT[] = "Loading...";
const int LOADING_BOX_WIDTH = 260;
const int LOADING_BOX_HEIGHT = 160;
const int LOADING_BOX_LEFT = (SCREEN_WIDTH - LOADING_BOX_WIDTH) / 2;
const int LOADING_BOX_TOP = (SCREEN_HEIGHT - LOADING_BOX_HEIGHT) / 2;
const uint32_t LOADING_BOX_FILL = 0xFFFFFF90;
const int LOADING_BOX_BORDER = 2;
const uint32_t LOADING_BOX_BORDER_COLOUR = 0x000000FF;

// Inside double quotes these four keep a meaning to the shell.
const char SHELL_SPECIALS[] = "\"\\$`";

// The background with the framed box over it, kept from the first launch of a
// visit to the menu: blending the box costs more than the rest of the frame.
DrawKept loadingBox;

void draw_loading_box(void)
{
    if (draw_kept_fits(&loadingBox, backgroundImage, screen)) {
        draw_kept_blit(screen, &loadingBox);
        return;
    }
    draw_blit_at(screen, backgroundImage, 0, 0);
    draw_framed_box(screen, LOADING_BOX_LEFT, LOADING_BOX_TOP, LOADING_BOX_WIDTH,
                    LOADING_BOX_HEIGHT, LOADING_BOX_FILL, LOADING_BOX_BORDER,
                    LOADING_BOX_BORDER_COLOUR);
    // The whole screen: one plain copy costs less than the background's blit.
    draw_keep(&loadingBox, screen, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, backgroundImage);
}

} // namespace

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
    TTF_Font *font = font_open(FONT_FILE, LOADING_FONT_POINTS);
    draw_loading_box();
    text_draw_centred(screen, font, LOADING_TEXT, SCREEN_CENTRE_X, SCREEN_CENTRE_Y);
    font_close(font);
    SDL_Flip(screen);
}

void launcher_release_loading_box(void)
{
    draw_kept_release(&loadingBox);
}

void launcher_launch_shortcut(const char *name)
{
    char path[PLATFORM_PATH_MAX];
    char command[2 * PLATFORM_PATH_MAX + 8];
    launcher_draw_loading();
    if (!shortcuts_path(path, sizeof path, name, "") ||
        !launcher_build_command(command, sizeof command, path))
        return;
    hw_set_cpu_clock(cpuClockMhz);
    // NOTE: flushed so our lines come before the script's own output.
    fflush(stdout);
    if (system(command) == -1) {
        // The shell's verdict is not ours to judge: the menu comes back either way.
    }
}

void launcher_leave_for_console_menu(void)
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
