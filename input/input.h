// Button tracker: turns button press and release events into held levels and
// resolved directions that the screens read once per turn.
#ifndef LAUNCHER_INPUT_H
#define LAUNCHER_INPUT_H

#include <stdint.h>

#include "platform/platform.h"

enum { INPUT_POLL_INTERVAL_MS = 16 };

// The eight resolved directions.
enum Direction {
    DIRECTION_UP,
    DIRECTION_UPLEFT,
    DIRECTION_LEFT,
    DIRECTION_DOWNLEFT,
    DIRECTION_DOWN,
    DIRECTION_DOWNRIGHT,
    DIRECTION_RIGHT,
    DIRECTION_UPRIGHT,
    DIRECTION_COUNT
};

// One bit per held button and per resolved direction, so that a condition
// such as "B or START held" is one value: see input_held_mask.
enum InputBit {
    HELD_UP = 1 << BTN_UP,
    HELD_UPLEFT = 1 << BTN_UPLEFT,
    HELD_LEFT = 1 << BTN_LEFT,
    HELD_DOWNLEFT = 1 << BTN_DOWNLEFT,
    HELD_DOWN = 1 << BTN_DOWN,
    HELD_DOWNRIGHT = 1 << BTN_DOWNRIGHT,
    HELD_RIGHT = 1 << BTN_RIGHT,
    HELD_UPRIGHT = 1 << BTN_UPRIGHT,
    HELD_START = 1 << BTN_START,
    HELD_SELECT = 1 << BTN_SELECT,
    HELD_L = 1 << BTN_L,
    HELD_R = 1 << BTN_R,
    HELD_A = 1 << BTN_A,
    HELD_B = 1 << BTN_B,
    HELD_X = 1 << BTN_X,
    HELD_Y = 1 << BTN_Y,
    HELD_VOLUP = 1 << BTN_VOLUP,
    HELD_VOLDOWN = 1 << BTN_VOLDOWN,
    HELD_CLICK = 1 << BTN_CLICK,
    DIR_UP = 1 << (BTN_COUNT + DIRECTION_UP),
    DIR_UPLEFT = 1 << (BTN_COUNT + DIRECTION_UPLEFT),
    DIR_LEFT = 1 << (BTN_COUNT + DIRECTION_LEFT),
    DIR_DOWNLEFT = 1 << (BTN_COUNT + DIRECTION_DOWNLEFT),
    DIR_DOWN = 1 << (BTN_COUNT + DIRECTION_DOWN),
    DIR_DOWNRIGHT = 1 << (BTN_COUNT + DIRECTION_DOWNRIGHT),
    DIR_RIGHT = 1 << (BTN_COUNT + DIRECTION_RIGHT),
    DIR_UPRIGHT = 1 << (BTN_COUNT + DIRECTION_UPRIGHT)
};
typedef uint32_t InputMask;

struct ButtonState {
    int held[BTN_COUNT];
    int dirUp;
    int dirUpLeft;
    int dirLeft;
    int dirDownLeft;
    int dirDown;
    int dirDownRight;
    int dirRight;
    int dirUpRight;
    uint32_t lastPollMs;
};

extern ButtonState buttonState;

// --- Driving the tracker ---

// Clears every flag and stamps the time; the event queue is left as it is.
void input_reset(void);
// Drains and resolves at most once per INPUT_POLL_INTERVAL_MS.
void input_poll(void);
// Milliseconds until input_poll will next do its work (0 when due now).
uint32_t input_ms_until_next_poll(void);

// --- Reading the tracker ---

// The held buttons and the resolved directions as of the last poll, as
// InputBit bits.
InputMask input_held_mask(void);

// --- The steps of a poll ---

void input_press(uint8_t button);
void input_release(uint8_t button);
void input_drain_events(void);
void input_resolve_directions(void);

#endif
