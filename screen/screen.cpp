// Display start-up, the joystick, and the progress-line convention.
#include "screen/screen.h"

#include <stdio.h>
#include <stdlib.h>

#include <SDL_ttf.h>

#include "platform/platform.h"

SDL_Surface *screen = NULL;

namespace {

struct ProgressLine {
    const char *message; // the path, if any, goes between message and suffix
    const char *suffix;
    const char *tabs;
};

// message, suffix, tabs before "OK" or "ERROR"
const ProgressLine progressTable[] = {
    {"Initializating SDL...", "", "\t\t\t\t"},    {"Setting video mode...", "", "\t\t\t\t"},
    {"Opening joystick device...", "", "\t\t\t"}, {"Initialize TrueType API...", "", "\t\t\t"},
    {"Loading \"", "\"...", "\t\t\t\t"},          {"Closing font...", "", "\t\t\t\t"},
};
typedef char progress_table_size_check
    [(sizeof progressTable / sizeof progressTable[0] == PROGRESS_STEP_COUNT) ? 1 : -1];

} // namespace

void progress_begin(ProgressStep step, const char *path)
{
    fputs(progressTable[step].message, stdout);
    if (path)
        fputs(path, stdout);
    fputs(progressTable[step].suffix, stdout);
}

void progress_end(ProgressStep step, int ok)
{
    // Two plain writes: a formatted one costs a catalogue scan a few per cent.
    fputs(progressTable[step].tabs, stdout);
    fputs(ok ? "OK\n" : "ERROR\n", stdout);
}

void screen_fatal(ScreenFatalShutdown libraries)
{
    if (libraries == SCREEN_FATAL_TRUETYPE_AND_SDL)
        TTF_Quit();
    SDL_Quit();
    exit(SCREEN_FATAL_EXIT_STATUS);
}

SDL_Surface *screen_init_display(int width, int height, int bitsPerPixel)
{
    progress_begin(PROGRESS_SDL, NULL);
    // A failed start is reported but not fatal: the video mode decides.
    progress_end(PROGRESS_SDL, SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) >= 0);

    progress_begin(PROGRESS_VIDEO, NULL);
    SDL_Surface *display =
        SDL_SetVideoMode(width, height, bitsPerPixel, SDL_HWSURFACE | SDL_DOUBLEBUF);
    progress_end(PROGRESS_VIDEO, display != NULL);
    if (!display)
        screen_fatal(SCREEN_FATAL_SDL);
    SDL_ShowCursor(SDL_DISABLE);
    platform_display_ready();
    return display;
}

void screen_open_joystick(int index)
{
    progress_begin(PROGRESS_JOYSTICK, NULL);
    // On the PC the keys stand in for the buttons. A console launcher that
    // cannot read its buttons must not hold the console: it ends, and the
    // boot script starts the console's own menu.
    int ok = SDL_JoystickOpen(index) != NULL || !platform_needs_joystick();
    progress_end(PROGRESS_JOYSTICK, ok);
    if (!ok)
        screen_fatal(SCREEN_FATAL_TRUETYPE_AND_SDL);
}
