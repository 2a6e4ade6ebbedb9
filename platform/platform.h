// The one seam between the console build and the PC build: where the fixed
// paths lead, how the device files are reached, and what host-only events mean.
#ifndef LAUNCHER_PLATFORM_H
#define LAUNCHER_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#include <SDL.h>

// Large enough for any rooted console path plus a 127-byte shortcut name.
enum { PLATFORM_PATH_MAX = 2048 };

// --- Start-up ---

// Called first thing in main: settles where the console's paths lead.
void platform_init(void);
// Called once the video mode is set.
void platform_display_ready(void);

// Whether the buttons reach the launcher only through joystick 0 (the
// console), so that a joystick that cannot be opened is a failed start; on
// the PC the keys stand in for the buttons.
int platform_needs_joystick(void);

// --- Paths ---

// Writes the path under which the console's absolute path `consolePath` is
// reached in this build. Returns 0 (and an empty string) if it does not fit.
int platform_path(char *out, size_t size, const char *consolePath);

// --- Files ---

// Opens `path` only if it is a regular file, without ever blocking on a FIFO
// or device in its place, and with close-on-exec set. A file created through
// O_CREAT gets mode 0644. Returns -1 on any failure or refusal.
int platform_open_regular(const char *path, int flags);
// The same for the console's own file `consolePath` (the prescaler file). The
// PC build refuses a symlink there and any path that leads out of the root.
int platform_open_console_file(const char *consolePath, int flags);

// --- Device files ---

// Maps the SoC register block (REGISTER_BLOCK_SIZE bytes). Returns NULL when
// it cannot; the caller then works on a private block and never touches
// device memory.
volatile uint16_t *platform_map_registers(void);
// Whether a store to the blanking output must be mirrored into its level
// register by software, as the console's wire does in hardware.
int platform_mirrors_gpio(void);
// Told of every register store once it has landed; the console ignores it.
void platform_register_stored(uint32_t offset, uint16_t value);
// PC build only, for the tests: `watcher` sees every register store from now
// on, in order (NULL: none).
typedef void (*PlatformStoreWatcher)(uint32_t offset, uint16_t value);
void platform_host_watch_register_stores(PlatformStoreWatcher watcher);

// Opens the battery gauge read-only, close-on-exec; -1 when there is none.
int platform_open_battery(void);
// Reads the 2-byte reading into *reading (left alone on a failed read; one
// byte read sets only the low byte).
void platform_read_battery(int fd, uint16_t *reading);

// --- Events ---

enum PlatformEventAction { PLATFORM_EVENT_IGNORE, PLATFORM_EVENT_PRESS, PLATFORM_EVENT_RELEASE };

// What a non-joystick event means to the button tracker; sets *button for a
// press or release.
PlatformEventAction platform_translate_event(const SDL_Event *event, uint8_t *button);

// --- Numbers both builds share with the layers above ---

// The console's buttons as its joystick numbers them; the PC's keys stand in
// for the same numbers.
enum Button {
    BTN_UP,
    BTN_UPLEFT,
    BTN_LEFT,
    BTN_DOWNLEFT,
    BTN_DOWN,
    BTN_DOWNRIGHT,
    BTN_RIGHT,
    BTN_UPRIGHT,
    BTN_START,
    BTN_SELECT,
    BTN_L,
    BTN_R,
    BTN_A,
    BTN_B,
    BTN_X,
    BTN_Y,
    BTN_VOLUP,
    BTN_VOLDOWN,
    BTN_CLICK,
    BTN_COUNT
};

// Bytes of the SoC register block that platform_map_registers maps.
enum { REGISTER_BLOCK_SIZE = 0x10000 };

#endif
