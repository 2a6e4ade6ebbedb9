// Button tracker: the only consumer of the SDL event queue.
#include "input/input.h"

#include <stddef.h>
#include <stdlib.h>

#include <SDL.h>

#include "platform/platform.h"

// Press and release events write only held; the direction flags are copies that change in
// input_resolve_directions and input_reset, so they lag behind held until one of these runs.
ButtonState buttonState;

namespace {

struct DirectionSource {
    int ButtonState::*flag;
    Button button;
    InputBit bit;
};

// direction flag, button it is copied from, its bit in input_held_mask
const DirectionSource directionTable[] = {
    {&ButtonState::dirUp, BTN_UP, DIR_UP},
    {&ButtonState::dirUpLeft, BTN_UPLEFT, DIR_UPLEFT},
    {&ButtonState::dirLeft, BTN_LEFT, DIR_LEFT},
    {&ButtonState::dirDownLeft, BTN_DOWNLEFT, DIR_DOWNLEFT},
    {&ButtonState::dirDown, BTN_DOWN, DIR_DOWN},
    {&ButtonState::dirDownRight, BTN_DOWNRIGHT, DIR_DOWNRIGHT},
    {&ButtonState::dirRight, BTN_RIGHT, DIR_RIGHT},
    {&ButtonState::dirUpRight, BTN_UPRIGHT, DIR_UPRIGHT},
};
// The array size becomes -1, a compile error, if the table's row count differs from
// DIRECTION_COUNT, the bound that the loops below index it with.
typedef char direction_table_size_check
    [(sizeof directionTable / sizeof directionTable[0] == DIRECTION_COUNT) ? 1 : -1];

} // namespace

void input_press(uint8_t button)
{
    // Joystick events pass their button number unchecked, so a number beyond the array is dropped
    // here rather than written past its end.
    if (button < BTN_COUNT)
        buttonState.held[button] = 1;
}

void input_release(uint8_t button)
{
    if (button < BTN_COUNT)
        buttonState.held[button] = 0;
}

void input_drain_events(void)
{
    SDL_Event event;
    // Events apply in queue order and only the last state survives: a press and its release in one
    // drain leave held at 0.
    while (SDL_PollEvent(&event)) {
        uint8_t button = 0;
        switch (event.type) {
        case SDL_JOYBUTTONDOWN:
            input_press(event.jbutton.button);
            break;
        case SDL_JOYBUTTONUP:
            input_release(event.jbutton.button);
            break;
        case SDL_QUIT:
            // SIGTERM and SIGINT arrive as this event (and a closed window on
            // the PC): a shutdown must not have to kill the launcher.
            SDL_Quit();
            exit(0);
        default:
            switch (platform_translate_event(&event, &button)) {
            case PLATFORM_EVENT_PRESS:
                input_press(button);
                break;
            case PLATFORM_EVENT_RELEASE:
                input_release(button);
                break;
            case PLATFORM_EVENT_IGNORE:
                break;
            }
            break;
        }
    }
}

void input_resolve_directions(void)
{
    for (int i = 0; i < DIRECTION_COUNT; ++i)
        buttonState.*directionTable[i].flag = buttonState.held[directionTable[i].button];
}

void input_poll(void)
{
    // Unsigned difference: stays right when the tick count wraps to 0.
    uint32_t now = SDL_GetTicks();
    // With a last poll at 0xFFFFFFF8 and now at 8, the difference is 16, so the poll is due.
    if (now - buttonState.lastPollMs < INPUT_POLL_INTERVAL_MS)
        return;
    input_drain_events();
    input_resolve_directions();
    // Read again rather than reusing now, so the interval runs from the end of the work.
    buttonState.lastPollMs = SDL_GetTicks();
}

uint32_t input_ms_until_next_poll(void)
{
    uint32_t elapsed = SDL_GetTicks() - buttonState.lastPollMs;
    // After 5 ms this gives 11; without the test, an elapsed time above 16 would wrap to a huge
    // unsigned wait.
    return elapsed >= INPUT_POLL_INTERVAL_MS ? 0 : INPUT_POLL_INTERVAL_MS - elapsed;
}

void input_reset(void)
{
    for (int i = 0; i < BTN_COUNT; ++i)
        buttonState.held[i] = 0;
    for (int i = 0; i < DIRECTION_COUNT; ++i)
        buttonState.*directionTable[i].flag = 0;
    buttonState.lastPollMs = SDL_GetTicks();
}

InputMask input_held_mask(void)
{
    // Buttons take the bits below BTN_COUNT and directions the eight from there up, so the two
    // together must fit in 32 bits. After a poll with BTN_UP held, both HELD_UP and DIR_UP are
    // set.
    InputMask mask = 0;
    for (int i = 0; i < BTN_COUNT; ++i) {
        if (buttonState.held[i])
            mask |= (InputMask)1 << i;
    }
    for (int i = 0; i < DIRECTION_COUNT; ++i) {
        if (buttonState.*directionTable[i].flag)
            mask |= directionTable[i].bit;
    }
    return mask;
}
