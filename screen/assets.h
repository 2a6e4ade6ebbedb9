// Pictures and fonts, each load reported with its progress line.
#ifndef LAUNCHER_ASSETS_H
#define LAUNCHER_ASSETS_H

#include <stddef.h>

#include <SDL.h>
#include <SDL_ttf.h>

// The font of shortcut names, the page caption and the settings texts.
extern TTF_Font *menuFont;

enum { MENU_FONT_POINTS = 15 };

// The one font file, in the working directory; every font is opened from it.
extern const char FONT_FILE[];

// --- Pictures ---

// What a picture from outside may cost: its largest size; and, shared by a
// batch of pictures, the decoded bytes (pitch times height) and the work still
// to spend. Work is estimated from what the check (screen/image_header.h) reads
// before decoding: the file's bytes and the picture's pixels, and the bytes a
// PNG's streams inflate to (and their deflate blocks) or a JPEG's components
// times pixels for each scan. Every picture the check reads spends its work,
// one refused after it too; one that would overspend it is refused.
struct ImageBounds {
    int maxWidth;
    int maxHeight;
    size_t bytesLeft;
    size_t workLeft;
};

// Decodes a picture and gives it the colour key; failure ends the process.
// The launcher's own pictures lie in the folder of its program: their work is
// not bounded.
SDL_Surface *image_load(const char *path, uint32_t colourKey);
// Decodes the picture in the regular file open on `fd` (always closed) with
// its progress line. One that does not decode, is larger than the bounds,
// would overspend them or asks its decoder far more work than its size
// warrants reports "ERROR" and gives NULL; its decoded bytes are taken off
// bounds->bytesLeft, and the work its check read off bounds->workLeft.
SDL_Surface *image_try_load_fd(const char *path, int fd, uint32_t colourKey, ImageBounds *bounds);

// --- Fonts ---

void font_init_truetype(void);
// Opens a font; failure ends the process.
TTF_Font *font_open(const char *path, int points);
void font_close(TTF_Font *font);
// Starts TrueType and opens menuFont.
void font_open_menu_font(void);

#endif
