// Plain PNG pictures (8-bit RGB and RGBA, not interlaced) built row by row
// from their inflated pixel data: SDL_image hands their rows to libpng, which
// inflates a row at a time, several times slower than one pass.
#include "screen/plain_png.h"

#include <stdlib.h>
#include <string.h>

namespace {

// libpng's own bounds on a picture's size.
const uint32_t PNG_MAX_SIDE = 1000000;

struct PlainType {
    int colourType;
    int bytesPerPixel;
};

// colour type, bytes per pixel (at 8 bits per sample)
const PlainType plainTypes[] = {{2, 3}, {6, 4}};
const size_t PLAIN_TYPE_COUNT = sizeof plainTypes / sizeof plainTypes[0];

uint32_t big_endian_32(const unsigned char *bytes)
{
    return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}

// --- Filters, undone in place; `prev` is the row above, already undone ---

typedef void (*Unfilter)(unsigned char *row, const unsigned char *prev, size_t count, int bpp);

void unfilter_none(unsigned char *, const unsigned char *, size_t, int) {}

void unfilter_sub(unsigned char *row, const unsigned char *, size_t count, int bpp)
{
    for (size_t i = (size_t)bpp; i < count; ++i)
        row[i] = (unsigned char)(row[i] + row[i - bpp]);
}

void unfilter_up(unsigned char *row, const unsigned char *prev, size_t count, int)
{
    for (size_t i = 0; i < count; ++i)
        row[i] = (unsigned char)(row[i] + prev[i]);
}

void unfilter_average(unsigned char *row, const unsigned char *prev, size_t count, int bpp)
{
    for (size_t i = 0; i < (size_t)bpp; ++i)
        row[i] = (unsigned char)(row[i] + (prev[i] >> 1));
    for (size_t i = (size_t)bpp; i < count; ++i)
        row[i] = (unsigned char)(row[i] + ((row[i - bpp] + prev[i]) >> 1));
}

// The first row's average: the row above counts as zeros.
void unfilter_average_first(unsigned char *row, const unsigned char *, size_t count, int bpp)
{
    for (size_t i = (size_t)bpp; i < count; ++i)
        row[i] = (unsigned char)(row[i] + (row[i - bpp] >> 1));
}

void unfilter_paeth(unsigned char *row, const unsigned char *prev, size_t count, int bpp)
{
    for (size_t i = 0; i < (size_t)bpp; ++i)
        row[i] = (unsigned char)(row[i] + prev[i]);
    for (size_t i = (size_t)bpp; i < count; ++i) {
        int a = row[i - bpp];
        int b = prev[i];
        int c = prev[i - bpp];
        int pa = abs(b - c);
        int pb = abs(a - c);
        int pc = abs(a + b - 2 * c);
        // Ties go to the left, then to the row above, as the format says.
        int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        row[i] = (unsigned char)(row[i] + predictor);
    }
}

// By filter type, for the first row (above it, zeros) and for the others.
// Over zeros, "up" changes nothing and Paeth always predicts the left byte.
const Unfilter firstRowUnfilters[] = {unfilter_none, unfilter_sub, unfilter_none,
                                      unfilter_average_first, unfilter_sub};
const Unfilter rowUnfilters[] = {unfilter_none, unfilter_sub, unfilter_up, unfilter_average,
                                 unfilter_paeth};
const int FILTER_TYPE_COUNT = sizeof rowUnfilters / sizeof rowUnfilters[0];

// The surface SDL_image makes for 8-bit RGB or RGBA: bytes in file order.
SDL_Surface *make_surface(const PlainPng *png)
{
    // NOTE: SDL_image shifts the masks down a byte for RGB on big-endian machines.
    int shift = SDL_BYTEORDER == SDL_LIL_ENDIAN || png->bytesPerPixel == 4 ? 0 : 8;
    uint32_t r = SDL_BYTEORDER == SDL_LIL_ENDIAN ? 0x000000FF : 0xFF000000 >> shift;
    uint32_t g = SDL_BYTEORDER == SDL_LIL_ENDIAN ? 0x0000FF00 : 0x00FF0000 >> shift;
    uint32_t b = SDL_BYTEORDER == SDL_LIL_ENDIAN ? 0x00FF0000 : 0x0000FF00 >> shift;
    uint32_t a = png->bytesPerPixel < 4            ? 0
                 : SDL_BYTEORDER == SDL_LIL_ENDIAN ? 0xFF000000
                                                   : 0x000000FF;
    return SDL_CreateRGBSurface(SDL_SWSURFACE, png->width, png->height, 8 * png->bytesPerPixel, r,
                                g, b, a);
}

} // namespace

void plain_png_start(PlainPng *png, const unsigned char *ihdr)
{
    memset(png, 0, sizeof *png);
    uint32_t width = big_endian_32(ihdr);
    uint32_t height = big_endian_32(ihdr + 4);
    int depth = ihdr[8];
    int colourType = ihdr[9];
    // compression, filter method and interlacing: only the plain kinds
    if (depth != 8 || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0 || width == 0 ||
        height == 0 || width > PNG_MAX_SIDE || height > PNG_MAX_SIDE)
        return;
    for (size_t i = 0; i < PLAIN_TYPE_COUNT; ++i)
        if (plainTypes[i].colourType == colourType)
            png->bytesPerPixel = plainTypes[i].bytesPerPixel;
    png->plain = png->bytesPerPixel != 0;
    png->width = (int)width;
    png->height = (int)height;
    png->rowBytes = (size_t)width * (size_t)png->bytesPerPixel;
}

void plain_png_take(PlainPng *png, const unsigned char *bytes, size_t count)
{
    // SDL 1.2 keeps a row's length in 16 bits: a wider row would not fit its pitch.
    if (count > 0 && png->plain && !png->surface &&
        (!(png->surface = make_surface(png)) || (size_t)png->surface->pitch < png->rowBytes))
        plain_png_refuse(png);
    while (count > 0 && png->plain) {
        // Pixel data beyond the last row is for libpng to judge.
        if (png->row == png->height) {
            plain_png_refuse(png);
            return;
        }
        if (png->filled == 0) {
            png->filter = *bytes++;
            --count;
            png->filled = 1;
            if (png->filter >= FILTER_TYPE_COUNT)
                plain_png_refuse(png);
            continue;
        }
        unsigned char *line =
            (unsigned char *)png->surface->pixels + (size_t)png->row * (size_t)png->surface->pitch;
        size_t piece = png->rowBytes + 1 - png->filled;
        if (piece > count)
            piece = count;
        memcpy(line + png->filled - 1, bytes, piece);
        bytes += piece;
        count -= piece;
        png->filled += piece;
        if (png->filled == png->rowBytes + 1) {
            if (png->row == 0)
                firstRowUnfilters[png->filter](line, NULL, png->rowBytes, png->bytesPerPixel);
            else
                rowUnfilters[png->filter](line, line - png->surface->pitch, png->rowBytes,
                                          png->bytesPerPixel);
            ++png->row;
            png->filled = 0;
        }
    }
}

int plain_png_rows_fit(const PlainPng *png, unsigned long bytes)
{
    return png->height > 0 && (unsigned long)png->height <= bytes / (png->rowBytes + 1);
}

void plain_png_refuse(PlainPng *png)
{
    png->plain = 0;
    if (png->surface)
        SDL_FreeSurface(png->surface);
    png->surface = NULL;
}

SDL_Surface *plain_png_finish(PlainPng *png)
{
    if (!png->plain || png->row != png->height)
        plain_png_refuse(png);
    SDL_Surface *picture = png->surface;
    png->surface = NULL;
    return picture;
}
