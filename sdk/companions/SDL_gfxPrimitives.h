/* The console's SDL_gfx: its alpha-blended filled box. */
#ifndef _SDL_gfxPrimitives_h
#define _SDL_gfxPrimitives_h

#include "SDL.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the box with corners (x1, y1) and (x2, y2), both included, clipped to
   dst's clip rectangle; color is 0xRRGGBBAA, blended by its alpha. Returns 0,
   or -1 when dst cannot be locked. */
int boxColor(SDL_Surface *dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint32 color);
int boxRGBA(SDL_Surface *dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 r, Uint8 g,
            Uint8 b, Uint8 a);

#ifdef __cplusplus
}
#endif

#endif
