// Pictures and fonts, each load reported with its progress line.
#ifndef LAUNCHER_ASSETS_H
#define LAUNCHER_ASSETS_H

#include <stddef.h>
#include <stdio.h>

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
// to spend. Work is estimated from what the check reads before decoding: the
// file's bytes and the picture's pixels, and the bytes a PNG's streams inflate
// to (and their deflate blocks) or a JPEG's components times pixels for each
// scan. Every picture the check reads spends its work, one refused after it
// too; one that would overspend it is refused.
struct ImageBounds {
    int maxWidth;
    int maxHeight;
    size_t bytesLeft;
    size_t workLeft;
};

// The formats pictures are read in: those whose decoders (libpng, libjpeg and
// SDL's own BMP reader) are maintained and widely fuzzed.
enum ImageFormat { IMAGE_PNG, IMAGE_JPEG, IMAGE_BMP, IMAGE_FORMAT_COUNT };

// What a picture file says of itself before any pixel is decoded.
struct ImageHeader {
    ImageFormat format;
    int width;
    int height;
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
// Reads the format and size from the header of the picture file, which is
// left at its start: 1 for a PNG, JPEG or BMP whose size is known, 0 for any
// other file, which no decoder must see.
int image_read_header(FILE *file, ImageHeader *header);
// Reads the rest of the file's structure, and leaves it at its start: 1 when
// it asks its decoder no more work than an honest picture of the header's
// size would, 0 when it asks far more.
int image_check_work(FILE *file, const ImageHeader *header);

// What reading a picture file through made of it.
enum ImageWalk { IMAGE_REFUSED, IMAGE_DECODED, IMAGE_TO_DECODER };
// The same read through, bounded as image_check_work and by *workLeft, which
// it spends, or with no workLeft refusing nothing, that also decodes on the
// way the plain pictures that need no library decoder (8-bit RGB and RGBA PNG,
// not interlaced) into *picture, exactly as their decoder would. For
// IMAGE_TO_DECODER the file is left at its start.
ImageWalk image_check_and_decode(FILE *file, const ImageHeader *header, size_t *workLeft,
                                 SDL_Surface **picture);

// --- Fonts ---

void font_init_truetype(void);
// Opens a font; failure ends the process.
TTF_Font *font_open(const char *path, int points);
void font_close(TTF_Font *font);
// Starts TrueType and opens menuFont.
void font_open_menu_font(void);

#endif
