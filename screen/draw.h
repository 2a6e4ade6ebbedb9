// Text rendering, blits placed by offset or centre, and alpha-blended boxes.
#ifndef LAUNCHER_DRAW_H
#define LAUNCHER_DRAW_H

#include <stdint.h>

#include <SDL.h>
#include <SDL_ttf.h>

// --- Text ---

// Renders Latin-1 text in the colour of `pixel` (a value of `format`). The
// caller frees the result; NULL for a text of zero width.
SDL_Surface *text_render(TTF_Font *font, const SDL_PixelFormat *format, const char *text,
                         uint32_t pixel);
// Renders, blits centred on (x, y) and frees one line of black text.
void text_draw_centred(SDL_Surface *dest, TTF_Font *font, const char *text, int x, int y);

// --- Blits (a NULL source draws nothing) ---

void draw_blit_region(SDL_Surface *dest, SDL_Surface *src, int destX, int destY, int srcX, int srcY,
                      int width, int height);
void draw_blit_at(SDL_Surface *dest, SDL_Surface *src, int x, int y);
void draw_blit_centred(SDL_Surface *dest, SDL_Surface *src, int x, int y);

// --- Boxes, colours as 0xRRGGBBAA ---

void draw_overlay_box(SDL_Surface *dest, int x, int y, int width, int height, uint32_t rgba);
void draw_framed_box(SDL_Surface *dest, int x, int y, int width, int height, uint32_t fillRgba,
                     int thickness, uint32_t borderRgba);

#endif
