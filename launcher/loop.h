// The screen loop shared by both screens, with the idle power saving.
#ifndef LAUNCHER_LOOP_H
#define LAUNCHER_LOOP_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "input/input.h"

enum InputResult { INPUT_NONE = 0, INPUT_HANDLED = 1, INPUT_SWITCH_SCREEN = 2 };

// One screen: run once on entry (may be NULL), draw a whole frame, act on input.
struct Screen {
    void (*prepare)(void);
    void (*draw)(void);
    InputResult (*handle_input)(void);
};

enum {
    IDLE_TIMEOUT_S = 300,
    MENU_CLOCK_MHZ = 133,
    IDLE_CLOCK_MHZ = 33,
    SETTLE_PAUSE_MS = 100,
    FRAME_PAUSE_MS = 10
};

// A row of an input handler's table: when any of the buttons or directions
// in `waitsFor` (InputBit bits) is held, do `act` and return `result`.
struct InputRule {
    InputMask waitsFor;
    void (*act)(void);
    InputResult result;
};

// --- Running a screen ---

// Turns until the screen's input handler asks for the other screen.
void launcher_run_screen(const Screen *screen);
// Polls the buttons and applies the first rule whose buttons are held;
// INPUT_NONE if none.
InputResult launcher_apply_rules(const InputRule *rules, size_t count);
// Brings the picture back if the idle power saving had blanked it.
void launcher_unblank(void);

// --- Time ---

// Where the loop and the frames take the time and their pauses from.
struct LauncherClock {
    time_t (*now)(void);
    void (*pause)(uint32_t ms);
};

// Replaces the wall clock and SDL_Delay (NULL restores them).
void launcher_set_clock(const LauncherClock *clock);
time_t launcher_now(void);
void launcher_pause(uint32_t ms);

#endif
