// Expected frames for pixel tests, drawn straight with SDL, SDL_ttf and SDL_gfx
// from the values a screen must show, and compared pixel by pixel.
#ifndef LAUNCHER_TEST_REFERENCE_H
#define LAUNCHER_TEST_REFERENCE_H

#include <stdint.h>

#include <SDL.h>
#include <gtest/gtest.h>

namespace reference {

// A surface of the display's size and format holding a copy of `source`
// (the display itself, or a picture such as the background).
SDL_Surface *copy_of(SDL_Surface *source);
// A display-sized picture running through dark and light shades: a blend's
// alpha shows over it, where the launcher's pale background would hide it.
SDL_Surface *shades();
// A picture from the working directory, its magenta pixels transparent.
SDL_Surface *keyed_picture(const char *file);
void blit_centred(SDL_Surface *dest, SDL_Surface *picture, int x, int y);
// Black text from "font.ttf" at `points`, centred on (x, y).
void text(SDL_Surface *dest, int points, const char *line, int x, int y);
// The size `line` renders at in "font.ttf" at `points`.
void text_size(int points, const char *line, int *w, int *h);
// A box between two corners, both included, in 0xRRGGBBAA blended by its alpha.
void box(SDL_Surface *dest, int x1, int y1, int x2, int y2, uint32_t rgba);

// Whether the two surfaces hold the same pixels from (x1, y1) to (x2, y2),
// both included; the failure names the first pixel that differs.
testing::AssertionResult same_pixels(SDL_Surface *actual, SDL_Surface *expected, int x1, int y1,
                                     int x2, int y2);

} // namespace reference

#endif
