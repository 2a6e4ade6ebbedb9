// Test support: one temporary sandbox root per test process, real SDL on the
// dummy driver, buttons pushed into SDL's real queue, and a controllable clock.
#ifndef LAUNCHER_TEST_SANDBOX_H
#define LAUNCHER_TEST_SANDBOX_H

#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "launcher/loop.h"

namespace sandbox {

// The exit status of a test program some of whose tests were skipped (and
// none failed); CTest maps it to "skipped".
const int SKIPPED_STATUS = 77;

// --- The root (created on first use; LAUNCHER_ROOT points at it) ---

const std::string &root();
// The rooted form of a console path such as "/usr/gp2x/lcd.cfg".
std::string path(const std::string &consolePath);

// --- Files under the root ---
// Each helper fails the running test, naming the path and the error, when a
// file operation fails; a fixture that cannot be set up must not pass quietly.

void make_dir(const std::string &consolePath);
// Removes a file or a whole tree; a path that is not there is fine.
void remove_tree(const std::string &consolePath);
void write_file(const std::string &consolePath, const std::string &bytes);
std::string read_file(const std::string &consolePath);
bool exists(const std::string &consolePath);
// Any file of the machine, such as a picture in the working directory.
std::string read_whole_file(const std::string &hostPath);
// A new file outside every sandbox root, for links that lead out of one; the
// caller removes it.
std::string make_outside_file(const std::string &bytes);

// --- Device stand-ins ---

// A 64 KiB register file, all zero but for the lit screen in both GPIO H registers.
void write_register_file();
uint16_t read_register(uint32_t offset);
// Stores a register straight into the file, in place, as the hardware would
// hold it; the launcher's shared mapping sees it at once.
void write_register(uint32_t offset, uint16_t value);
void write_battery(uint16_t reading);

// --- Shortcuts ---

// A shortcut script that appends its own path ($0) to "/tmp/ran" under the root.
void add_shortcut(const std::string &name);
void add_icon(const std::string &name, const std::string &pictureFile);
// Paths the shortcuts have recorded, one per run (none if "/tmp/ran" is missing).
std::vector<std::string> ran_scripts();

// --- Output and processes ---

void begin_stdout_capture();
std::string end_stdout_capture();
// Runs a step and returns what it printed on standard output.
template <class Step> std::string stdout_of(Step step)
{
    begin_stdout_capture();
    step();
    return end_stdout_capture();
}

// Ends a child or a fresh copy of the program at once, with `status`.
[[noreturn]] void end_child(int status);
// How a child ended and what it wrote on standard output and error.
struct ChildResult {
    int status; // its exit status, or 128 + the signal that ended it
    std::string output;
};
// A body that returns instead of ending its process exits with this.
const int CHILD_RETURNED = 99;
pid_t start_child();
ChildResult wait_child(pid_t pid);
// Runs `body` in a forked child, which shares the parent's state up to the
// fork, as the launcher's output does when it is logged to a file.
template <class Body> ChildResult run_in_child(Body body)
{
    pid_t pid = start_child();
    if (pid == 0) {
        body();
        end_child(CHILD_RETURNED);
    }
    return wait_child(pid);
}

// Ends a child with a reason that the failure message shows.
[[noreturn]] void child_fails(const char *why);
// Ends this process with SIGALRM unless `seconds` is 0 or hang_guard(0)
// comes first: a hang becomes a failure. SDL ignores SIGALRM once started,
// so the signal is given back its default first.
void hang_guard(unsigned seconds);

// --- SDL ---

// SDL with the 320x240x16 display as `screen`, TrueType and menuFont, once per process.
void start_display();
// A joystick button press or release, pushed into SDL's real event queue.
void push_button(int button, bool down);
// A key press or release event, as the PC's keyboard delivers it.
SDL_Event key_event(SDLKey sym, bool down);
// Makes the next input_poll due at once, as if 16 ms had passed.
void make_poll_due();
// Lets every button go and polls, so that nothing is held any more.
void release_all();
// The buttons the tracker holds now, in button order.
std::vector<int> held_buttons();
// Presses the buttons, lets `handler` act once, and lets them go again.
InputResult hold_buttons(const std::vector<int> &buttons, InputResult (*handler)(void));
// Cases of a controller's table for buttons of two rows held together, made
// from one case per row in the table's order (each with a `what` and the
// row's `held` buttons): for each button of a row with each button of a row
// below it, the case of the higher row, which alone must act.
template <class Case> std::vector<Case> competing_rows(const std::vector<Case> &rows)
{
    std::vector<Case> cases;
    for (size_t high = 0; high < rows.size(); ++high) {
        for (size_t low = high + 1; low < rows.size(); ++low) {
            for (int a : rows[high].held) {
                for (int b : rows[low].held) {
                    Case c = rows[high];
                    c.what = rows[high].what + " over " + rows[low].what + " (buttons " +
                             std::to_string(a) + " and " + std::to_string(b) + ")";
                    c.held = {b, a};
                    cases.push_back(c);
                }
            }
        }
    }
    return cases;
}
// Reads a display pixel as 8-bit RGB.
void pixel_rgb(SDL_Surface *surface, int x, int y, uint8_t *r, uint8_t *g, uint8_t *b);

// --- Time ---

// A clock for the screen loop whose seconds the test sets and whose pauses
// are counted (and noted in a transcript being recorded), not slept.
struct FakeClock {
    static time_t now;
    static uint32_t pausedMs;
    static void install();
    static void uninstall();
};

} // namespace sandbox

// Runs the statements in a freshly started copy of the test program, where
// nothing is mapped, opened or initialised yet; they pass by finishing, and
// fail through sandbox::child_fails.
#define EXPECT_IN_FRESH_PROCESS(...)                                                               \
    do {                                                                                           \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                            \
        EXPECT_EXIT(                                                                               \
            {                                                                                      \
                __VA_ARGS__;                                                                       \
                sandbox::end_child(0);                                                             \
            },                                                                                     \
            testing::ExitedWithCode(0), "");                                                       \
    } while (0)

#endif
