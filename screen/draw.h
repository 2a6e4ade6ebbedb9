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

// --- Kept drawings: a part of a frame that stays, blended once ---

// A part of a frame, kept to be blitted again while the picture it was drawn
// over stays the same.
struct DrawKept {
    SDL_Surface *pixels; // NULL while nothing is kept
    SDL_Surface *over;   // the picture under it; a reference is held on it
    int x;
    int y;
};

// 1 if `kept` holds a drawing over `picture` that blits onto `dest` unchanged.
int draw_kept_fits(const DrawKept *kept, const SDL_Surface *picture, const SDL_Surface *dest);
// Keeps the part (x, y, width, height) of `src`, drawn over `picture`; 0, with
// nothing kept, when there is no memory for it.
int draw_keep(DrawKept *kept, SDL_Surface *src, int x, int y, int width, int height,
              SDL_Surface *picture);
// Blits the kept part back where it was taken from.
void draw_kept_blit(SDL_Surface *dest, const DrawKept *kept);
// Frees the kept part and lets its picture go.
void draw_kept_release(DrawKept *kept);

#endif
