// Text rendering, blits and alpha-blended boxes into the display's back buffer.
#include "screen/draw.h"

#include <SDL_gfxPrimitives.h>

namespace {

// One axis of draw_blit_at: where the visible part of the source starts, where
// it lands, and how long it is.
struct AxisCut {
    int srcStart;
    int destStart;
    int extent;
};

int smaller(int a, int b)
{
    return a < b ? a : b;
}

AxisCut cut_axis(int offset, int srcSize, int destSize)
{
    AxisCut cut;
    if (offset < 0) {
        cut.srcStart = -offset;
        cut.destStart = 0;
        cut.extent = smaller(srcSize + offset, destSize);
    } else {
        cut.srcStart = 0;
        cut.destStart = offset;
        cut.extent = smaller(srcSize, destSize - offset);
    }
    return cut;
}

void box(SDL_Surface *dest, int x1, int y1, int x2, int y2, uint32_t rgba)
{
    boxColor(dest, (Sint16)x1, (Sint16)y1, (Sint16)x2, (Sint16)y2, rgba);
}

// Whether a blit between the two is a plain copy of the pixel values.
int same_format(const SDL_Surface *a, const SDL_Surface *b)
{
    const SDL_PixelFormat *f = a->format;
    const SDL_PixelFormat *g = b->format;
    return f->BitsPerPixel == g->BitsPerPixel && f->Rmask == g->Rmask && f->Gmask == g->Gmask &&
           f->Bmask == g->Bmask && f->Amask == g->Amask;
}

void let_picture_go(DrawKept *kept)
{
    // Drops the reference draw_keep took; frees the picture if its owner already has.
    SDL_FreeSurface(kept->over);
    kept->over = NULL;
}

} // namespace

SDL_Surface *text_render(TTF_Font *font, const SDL_PixelFormat *format, const char *text,
                         uint32_t pixel)
{
    SDL_Color colour;
    SDL_GetRGB(pixel, const_cast<SDL_PixelFormat *>(format), &colour.r, &colour.g, &colour.b);
    colour.unused = 0;
    return TTF_RenderText_Blended(font, text, colour);
}

void text_draw_centred(SDL_Surface *dest, TTF_Font *font, const char *text, int x, int y)
{
    SDL_Surface *rendered = text_render(font, dest->format, text, 0);
    draw_blit_centred(dest, rendered, x, y);
    SDL_FreeSurface(rendered);
}

void draw_blit_region(SDL_Surface *dest, SDL_Surface *src, int destX, int destY, int srcX, int srcY,
                      int width, int height)
{
    if (!src)
        return;
    SDL_Rect from;
    from.x = (Sint16)srcX;
    from.y = (Sint16)srcY;
    from.w = (Uint16)width;
    from.h = (Uint16)height;
    SDL_Rect to;
    to.x = (Sint16)destX;
    to.y = (Sint16)destY;
    to.w = (Uint16)width;
    to.h = (Uint16)height;
    SDL_BlitSurface(src, &from, dest, &to);
}

void draw_blit_at(SDL_Surface *dest, SDL_Surface *src, int x, int y)
{
    if (!src)
        return;
    AxisCut across = cut_axis(x, src->w, dest->w);
    AxisCut down = cut_axis(y, src->h, dest->h);
    if (across.extent <= 0 || down.extent <= 0)
        return;
    draw_blit_region(dest, src, across.destStart, down.destStart, across.srcStart, down.srcStart,
                     across.extent, down.extent);
}

void draw_blit_centred(SDL_Surface *dest, SDL_Surface *src, int x, int y)
{
    if (!src)
        return;
    SDL_Rect to;
    to.x = (Sint16)(x - src->w / 2);
    to.y = (Sint16)(y - src->h / 2);
    to.w = 0;
    to.h = 0;
    SDL_BlitSurface(src, NULL, dest, &to);
}

void draw_overlay_box(SDL_Surface *dest, int x, int y, int width, int height, uint32_t rgba)
{
    box(dest, x, y, x + width, y + height, rgba);
}

void draw_framed_box(SDL_Surface *dest, int x, int y, int width, int height, uint32_t fillRgba,
                     int thickness, uint32_t borderRgba)
{
    const int t = thickness;
    const int right = x + width;
    const int bottom = y + height;
    // NOTE: the order matters: translucent borders blend over the fill.
    box(dest, x, y, right, bottom, fillRgba);
    box(dest, x - t, y - t, x, bottom + t, borderRgba);
    box(dest, right, y - t, right + t, bottom + t, borderRgba);
    box(dest, x, y - t, right, y, borderRgba);
    box(dest, x, bottom, right, bottom + t, borderRgba);
}

int draw_kept_fits(const DrawKept *kept, const SDL_Surface *picture, const SDL_Surface *dest)
{
    return kept->pixels && kept->over == picture && same_format(kept->pixels, dest);
}

int draw_keep(DrawKept *kept, SDL_Surface *src, int x, int y, int width, int height,
              SDL_Surface *picture)
{
    SDL_Surface *pixels = kept->pixels;
    if (pixels && (pixels->w != width || pixels->h != height || !same_format(pixels, src))) {
        draw_kept_release(kept);
        pixels = NULL;
    }
    let_picture_go(kept);
    if (!pixels) {
        const SDL_PixelFormat *f = src->format;
        pixels = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, f->BitsPerPixel, f->Rmask,
                                      f->Gmask, f->Bmask, f->Amask);
        kept->pixels = pixels;
        if (!pixels)
            return 0;
        // Without a colour key or alpha blending, blits copy it as it is.
        SDL_SetAlpha(pixels, 0, SDL_ALPHA_OPAQUE);
    }
    draw_blit_region(pixels, src, 0, 0, x, y, width, height);
    kept->x = x;
    kept->y = y;
    // NOTE: a reference, so that the picture's address cannot be taken by
    // another picture while this is kept: draw_kept_fits compares addresses.
    if (picture)
        ++picture->refcount;
    kept->over = picture;
    return 1;
}

void draw_kept_blit(SDL_Surface *dest, const DrawKept *kept)
{
    if (kept->pixels)
        draw_blit_region(dest, kept->pixels, kept->x, kept->y, 0, 0, kept->pixels->w,
                         kept->pixels->h);
}

void draw_kept_release(DrawKept *kept)
{
    SDL_FreeSurface(kept->pixels);
    kept->pixels = NULL;
    let_picture_go(kept);
}
