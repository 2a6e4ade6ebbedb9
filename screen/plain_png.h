// Pictures of the screen layer's PNG reader that need no library decoder:
// 8-bit RGB and RGBA, not interlaced, built row by row from the inflated
// pixel data into the very surface SDL_image would make of them.
#ifndef LAUNCHER_PLAIN_PNG_H
#define LAUNCHER_PLAIN_PNG_H

#include <stddef.h>

#include <SDL.h>

struct PlainPng {
    int plain; // 0 once the picture is known to need the library decoder
    int width;
    int height;
    int bytesPerPixel;
    size_t rowBytes;      // a row's pixel bytes, without its filter byte
    SDL_Surface *surface; // made at the first pixel byte
    int row;              // rows complete
    size_t filled;        // bytes of the current row so far, its filter byte included
    int filter;
};

// Starts on the 13 data bytes of an IHDR. Whether the picture is plain is
// known for sure only at the end.
void plain_png_start(PlainPng *png, const unsigned char *ihdr);
// The bytes the pixel data inflates to, in order.
void plain_png_take(PlainPng *png, const unsigned char *bytes, size_t count);
// Whether the filtered rows (each row's filter byte and pixel bytes) take no
// more than `bytes`.
int plain_png_rows_fit(const PlainPng *png, unsigned long bytes);
// The picture turned out to need the library decoder.
void plain_png_refuse(PlainPng *png);
// The picture, when it is plain and every row arrived; otherwise NULL, with
// all freed. The caller owns the picture.
SDL_Surface *plain_png_finish(PlainPng *png);

#endif
