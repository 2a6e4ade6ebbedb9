// Display start-up, the joystick, and the progress lines every step writes.
#ifndef LAUNCHER_SCREEN_H
#define LAUNCHER_SCREEN_H

#include <SDL.h>

// The display surface; SDL owns it.
extern SDL_Surface *screen;

// The console's display, which every frame fills.
enum {
    SCREEN_WIDTH = 320,
    SCREEN_HEIGHT = 240,
    SCREEN_BITS_PER_PIXEL = 16,
    SCREEN_CENTRE_X = SCREEN_WIDTH / 2,
    SCREEN_CENTRE_Y = SCREEN_HEIGHT / 2
};

// --- Start-up ---

// Starts SDL and sets the video mode; a missing display ends the process.
SDL_Surface *screen_init_display(int width, int height, int bitsPerPixel);
// Opens the joystick whose buttons are the console's. Where the platform has
// no other buttons, failure ends the process.
void screen_open_joystick(int index);

// --- Progress lines ---

enum ProgressStep {
    PROGRESS_SDL,
    PROGRESS_VIDEO,
    PROGRESS_JOYSTICK,
    PROGRESS_TRUETYPE,
    PROGRESS_LOAD,
    PROGRESS_FONT_CLOSE,
    PROGRESS_STEP_COUNT
};

// Writes the step's message; `path` fills the message of PROGRESS_LOAD.
void progress_begin(ProgressStep step, const char *path);
// Writes the step's run of tabs, "OK" or "ERROR", and the line end.
void progress_end(ProgressStep step, int ok);

// --- Fatal ends ---

enum { SCREEN_FATAL_EXIT_STATUS = 1 };

// The libraries a fatal end shuts down: those the failed step had started.
enum ScreenFatalShutdown { SCREEN_FATAL_SDL, SCREEN_FATAL_TRUETYPE_AND_SDL };

// Shuts down the libraries named, then ends the process.
void screen_fatal(ScreenFatalShutdown libraries);

#endif
