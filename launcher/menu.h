// The menu screen: cursor and paging, frame drawing, and its input handler.
#ifndef LAUNCHER_MENU_H
#define LAUNCHER_MENU_H

#include <stddef.h>

#include "launcher/loop.h"

enum { SLOTS_PER_PAGE = 6 };

struct MenuCursor {
    int page;
    int lastPage;
    int slot;
    int lastSlot;
    int selectedEntry;
};

extern MenuCursor menuCursor;
extern int iconsPerTopRow;
extern int columnWidth;
extern const Screen menuScreen;

// --- Cursor and paging ---

void menu_reset_cursor(void);
void menu_update_paging(void);

// --- Drawing ---

void menu_draw_page(void);
void menu_draw_warning(void);
void menu_draw(void);

// --- Input and launching ---

InputResult menu_handle_input(void);
void launcher_launch_shortcut(const char *name);
void launcher_draw_loading(void);
// Writes `sh "PATH"` with the shell's specials in PATH escaped; 0 (and an
// empty string) if it does not fit in `size`.
int launcher_build_command(char *out, size_t size, const char *scriptPath);

#endif
