// Test support: one temporary sandbox root per test process, real SDL on the
// dummy driver, buttons pushed into SDL's real queue, and a controllable clock.
#ifndef LAUNCHER_TEST_SANDBOX_H
#define LAUNCHER_TEST_SANDBOX_H

#include <stdint.h>

#include <string>
#include <vector>

#include <SDL.h>

#include "launcher/loop.h"

namespace sandbox {

// --- The root (created on first use; LAUNCHER_ROOT points at it) ---

const std::string &root();
// The rooted form of a console path such as "/usr/gp2x/lcd.cfg".
std::string path(const std::string &consolePath);
void make_dir(const std::string &consolePath);
void remove_tree(const std::string &consolePath);
void write_file(const std::string &consolePath, const std::string &bytes);
std::string read_file(const std::string &consolePath);
bool exists(const std::string &consolePath);

// --- Device stand-ins ---

// A 64 KiB register file, all zero but for the lit screen in both GPIO H registers.
void write_register_file();
uint16_t read_register(uint32_t offset);
void write_battery(uint16_t reading);

// --- Shortcuts ---

// A shortcut script that appends its own path ($0) to "/tmp/ran" under the root.
void add_shortcut(const std::string &name);
void add_icon(const std::string &name, const std::string &pictureFile);
// Paths the shortcuts have recorded, one per run.
std::vector<std::string> ran_scripts();

// --- SDL ---

// SDL with the 320x240x16 display as `screen`, TrueType and menuFont, once per process.
void start_display();
// A joystick button press or release, pushed into SDL's real event queue.
void push_button(int button, bool down);
// Makes the next input_poll due at once, as if 16 ms had passed.
void make_poll_due();
// Lets every button go and polls, so that nothing is held any more.
void release_all();
// Presses the buttons, lets `handler` act once, and lets them go again.
InputResult hold_buttons(const std::vector<int> &buttons, InputResult (*handler)(void));
// Runs a step and returns what it printed.
std::string quietly(void (*step)(void));
// Reads a display pixel as 8-bit RGB.
void pixel_rgb(SDL_Surface *surface, int x, int y, uint8_t *r, uint8_t *g, uint8_t *b);

// --- Time ---

// A clock for the screen loop whose seconds the test sets and whose pauses
// are counted, not slept.
struct FakeClock {
    static time_t now;
    static uint32_t pausedMs;
    static void install();
    static void uninstall();
};

} // namespace sandbox

#endif
