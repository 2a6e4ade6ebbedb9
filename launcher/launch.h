// Launching a shortcut, and handing the console over to its own menu program.
#ifndef LAUNCHER_LAUNCH_H
#define LAUNCHER_LAUNCH_H

#include <stddef.h>

// --- Shortcuts ---

// Shows the loading box, sets cpuClockMhz and runs the shortcut `name` with
// sh, waiting until it ends.
void launcher_launch_shortcut(const char *name);
void launcher_draw_loading(void);
// Frees the loading box kept between launches; for when the menu is left,
// since the next visit loads the background afresh.
void launcher_release_loading_box(void);
// Writes `sh "PATH"` with the shell's specials in PATH escaped; 0 (and an
// empty string) if it does not fit in `size`.
int launcher_build_command(char *out, size_t size, const char *scriptPath);

// --- The console's menu program ---

// Unblanks, sets cpuClockMhz and replaces the process with the console's menu
// program; returns only if that cannot be started.
void launcher_leave_for_console_menu(void);

#endif
