// The shortcut catalogue: the shortcut directory's entries, each with its icon.
#ifndef LAUNCHER_SHORTCUTS_H
#define LAUNCHER_SHORTCUTS_H

#include <stddef.h>

#include <SDL.h>

enum {
    SHORTCUT_NAME_SIZE = 128,
    SHORTCUT_CAPACITY = 128,
    // An icon larger than the screen is no picture the menu can show.
    SHORTCUT_ICON_MAX_WIDTH = 320,
    SHORTCUT_ICON_MAX_HEIGHT = 240,
    // Decoded bytes for all icons of one scan. They stay in memory while a
    // launched program runs, on a console of 64 MB: 6 MiB is under a tenth of
    // it, and holds a full catalogue of 96x80 icons with alpha (3.75 MiB).
    SHORTCUT_ICON_BUDGET_BYTES = 6 * 1024 * 1024,
    // Work for all icons of one scan, in the units the picture check estimates
    // (see ImageBounds), which cost the decoders up to about 20 instructions
    // each: at most about a third of a billion, 3 to 5 s on the console at
    // 133 MHz, however the icons are made. A full catalogue of honest icons
    // of 64x64, or 96x80 PNGs with alpha, takes under 16 M (of 32x32: under 3 M).
    SHORTCUT_ICON_BUDGET_WORK = 16 * 1024 * 1024
};

extern const char SHORTCUT_DIR[];
extern const uint32_t ICON_COLOUR_KEY;

struct ShortcutEntry {
    char name[SHORTCUT_NAME_SIZE];
    SDL_Surface *icon;
    int ownsIcon; // 0 while icon is the shared default icon
};

struct ShortcutTable {
    ShortcutEntry entries[SHORTCUT_CAPACITY];
    int count;
};

extern ShortcutTable shortcutTable;

// Replaces the catalogue with the shortcut directory's current contents.
void shortcuts_scan(void);
// Writes where the file NAME followed by `suffix` of the shortcut directory is
// reached in this build; 0 (and an empty string) if it does not fit.
int shortcuts_path(char *out, size_t size, const char *name, const char *suffix);
// Whether the current entries show `icon` as their default icon. NOTE: once
// a reload of the pictures has replaced it, it is the catalogue's to free, at
// the next scan.
int shortcuts_show_default_icon(const SDL_Surface *icon);

#endif
