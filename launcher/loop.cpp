// The screen loop: input every turn, a redraw after every acted-on input, and
// the idle power saving keyed to the blanking line.
#include "launcher/loop.h"

#include <SDL.h>

#include "device/hw.h"
#include "input/input.h"

namespace {

time_t wall_clock_now(void)
{
    return time(NULL);
}

void sdl_pause(uint32_t ms)
{
    SDL_Delay(ms);
}

const LauncherClock realClock = {wall_clock_now, sdl_pause};
const LauncherClock *activeClock = &realClock;

time_t idleSince;

void wake_if_blanked(void)
{
    if (hw_screen_is_blanked()) {
        hw_set_cpu_clock(MENU_CLOCK_MHZ);
        hw_toggle_screen_blank();
    }
}

void start_power_saving_when_idle(void)
{
    if (launcher_now() - idleSince < IDLE_TIMEOUT_S)
        return;
    // Once per idle period: the line reads as blanked from then on.
    if (!hw_screen_is_blanked()) {
        hw_set_cpu_clock(IDLE_CLOCK_MHZ);
        hw_toggle_screen_blank();
    }
}

} // namespace

void launcher_set_clock(const LauncherClock *clock)
{
    activeClock = clock ? clock : &realClock;
}

time_t launcher_now(void)
{
    return activeClock->now();
}

void launcher_pause(uint32_t ms)
{
    activeClock->pause(ms);
}

InputResult launcher_apply_rules(const InputRule *rules, size_t count)
{
    input_poll();
    InputMask held = input_held_mask();
    for (size_t i = 0; i < count; ++i) {
        if (rules[i].waitsFor & held) {
            rules[i].act();
            return rules[i].result;
        }
    }
    return INPUT_NONE;
}

void launcher_unblank(void)
{
    if (hw_screen_is_blanked())
        hw_toggle_screen_blank();
}

void launcher_run_screen(const Screen *screen)
{
    idleSince = launcher_now();
    if (screen->prepare)
        screen->prepare();
    screen->draw();
    launcher_pause(SETTLE_PAUSE_MS);

    for (;;) {
        InputResult result = screen->handle_input();
        if (result == INPUT_SWITCH_SCREEN)
            return;
        if (result == INPUT_HANDLED) {
            idleSince = launcher_now();
            screen->draw();
            launcher_pause(SETTLE_PAUSE_MS);
            wake_if_blanked();
        }
        start_power_saving_when_idle();
        // Nothing can change before the tracker's next poll: sleep, don't spin.
        if (result == INPUT_NONE)
            launcher_pause(input_ms_until_next_poll());
    }
}
