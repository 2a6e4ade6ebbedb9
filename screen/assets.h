// Pictures and fonts, each load reported with its progress line.
#ifndef LAUNCHER_ASSETS_H
#define LAUNCHER_ASSETS_H

#include <SDL.h>
#include <SDL_ttf.h>

// The font of shortcut names, the page caption and the settings texts.
extern TTF_Font *menuFont;

enum { MENU_FONT_POINTS = 15 };

// The one font file, in the working directory; every font is opened from it.
extern const char FONT_FILE[];

// --- Pictures ---

// Decodes a picture and gives it the colour key; failure ends the process.
SDL_Surface *image_load(const char *path, uint32_t colourKey);
// The same, but a file that is larger than `maxBytes` (0: no limit) or does
// not decode reports "ERROR" and gives NULL instead of ending the process.
SDL_Surface *image_try_load(const char *path, uint32_t colourKey, long maxBytes);

// --- Fonts ---

void font_init_truetype(void);
// Opens a font; failure ends the process.
TTF_Font *font_open(const char *path, int points);
void font_close(TTF_Font *font);
// Starts TrueType and opens menuFont.
void font_open_menu_font(void);

#endif
