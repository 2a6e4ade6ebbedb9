// The settings screen: launch clock, LCD timing prescaler and battery charge.
#ifndef LAUNCHER_SETTINGS_H
#define LAUNCHER_SETTINGS_H

#include "launcher/loop.h"

enum { SETTINGS_ITEM_COUNT = 4, CPU_CLOCK_STEP_MHZ = 5 };

// The clock launched programs get; never saved.
extern int cpuClockMhz;
// The highlighted item, 0 to SETTINGS_ITEM_COUNT - 1; kept while the screen
// is away.
extern int settingsItem;
extern const Screen settingsScreen;

void settings_draw(void);
void settings_draw_text(void);
InputResult settings_handle_input(void);

#endif
