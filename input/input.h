// Button tracker: turns button press and release events into held levels and
// resolved directions that the screens read once per turn.
#ifndef LAUNCHER_INPUT_H
#define LAUNCHER_INPUT_H

#include <stdint.h>

#include "platform/platform.h"

enum { INPUT_POLL_INTERVAL_MS = 16 };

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

// --- The steps of a poll ---

void input_press(uint8_t button);
void input_release(uint8_t button);
void input_drain_events(void);
void input_resolve_directions(void);

#endif
