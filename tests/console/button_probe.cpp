// Console run-through's button probe: the launcher's own button tracker on the
// console's SDL, printing the buttons it holds each time they change, so that a
// test can press one pin and see which button the tracker reports for it.
//
// Prints "ready" once joystick 0 is open, then "held N..." (the held buttons'
// numbers, or "-" for none) at each change. Ends on SIGTERM, as the launcher
// does; status 1 when there is no joystick 0.
#include <stdio.h>

#include <SDL.h>

#include "input/input.h"
#include "platform/platform.h"

namespace {

const InputMask BUTTON_BITS = ((InputMask)1 << BTN_COUNT) - 1;

void print_held(InputMask held)
{
    printf("held");
    if (!held)
        printf(" -");
    for (int i = 0; i < BTN_COUNT; ++i) {
        if (held & ((InputMask)1 << i))
            printf(" %d", i);
    }
    printf("\n");
}

} // namespace

int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    // Video too: SDL 1.2 starts its event queue with the video driver.
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) < 0 || !SDL_JoystickOpen(0)) {
        printf("no joystick: %s\n", SDL_GetError());
        return 1;
    }
    input_reset();
    printf("ready\n");
    InputMask last = 0;
    for (;;) {
        input_poll();
        InputMask held = input_held_mask() & BUTTON_BITS;
        if (held != last) {
            print_held(held);
            last = held;
        }
        SDL_Delay(input_ms_until_next_poll() + 1);
    }
}
