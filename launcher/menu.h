// The menu screen: cursor and paging, frame drawing, and its input handler.
#ifndef LAUNCHER_MENU_H
#define LAUNCHER_MENU_H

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

// --- Input ---

InputResult menu_handle_input(void);

#endif
