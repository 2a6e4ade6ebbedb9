// Expected frames for pixel tests, drawn straight with the libraries.
#include "support/reference.h"

#include <SDL_gfxPrimitives.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include "screen/screen.h"

namespace reference {

namespace {

// The caller holds the surface's lock and keeps (x, y) inside it. Pixels are 2 or 4 bytes wide
// here: anything that is not 2 is read as 4.
uint32_t pixel_at(SDL_Surface *surface, int x, int y)
{
    // The pitch counts bytes and may include padding after the last pixel, so the row is found in
    // bytes before the cast to pixels.
    const uint8_t *row = (const uint8_t *)surface->pixels + y * surface->pitch;
    return surface->format->BytesPerPixel == 2 ? ((const uint16_t *)row)[x]
                                               : ((const uint32_t *)row)[x];
}

// Returns NULL with the failure already recorded, so callers just stop; otherwise the caller
// closes the font.
TTF_Font *open_font(int points)
{
    TTF_Font *font = TTF_OpenFont("font.ttf", points);
    if (!font)
        ADD_FAILURE() << "font.ttf at " << points << " points: " << TTF_GetError();
    return font;
}

} // namespace

SDL_Surface *copy_of(SDL_Surface *source)
{
    // Takes its size from `source` and its format from `screen`, so the display must be started
    // first. The shared format is what lets same_pixels compare raw values. The caller frees the
    // copy.
    SDL_Surface *copy = SDL_ConvertSurface(source, screen->format, SDL_SWSURFACE);
    if (!copy)
        ADD_FAILURE() << "SDL_ConvertSurface: " << SDL_GetError();
    return copy;
}

SDL_Surface *shades()
{
    SDL_Surface *picture = copy_of(screen);
    if (!picture)
        return NULL;
    for (int y = 0; y < picture->h; ++y) {
        for (int x = 0; x < picture->w; ++x) {
            SDL_Rect dot = {(Sint16)x, (Sint16)y, 1, 1};
            // On a 320x240 display red climbs from 0 at x = 0 to 255 at x = 319, and green
            // likewise down to y = 239. Blue wraps instead of climbing once: x + y = 86 gives 258,
            // stored as 2. Both sides must exceed one pixel, or the divisions are by zero.
            SDL_FillRect(picture, &dot,
                         SDL_MapRGB(picture->format, (Uint8)(x * 255 / (picture->w - 1)),
                                    (Uint8)(y * 255 / (picture->h - 1)), (Uint8)((x + y) * 3)));
        }
    }
    return picture;
}

SDL_Surface *keyed_picture(const char *file)
{
    SDL_Surface *picture = IMG_Load(file);
    if (!picture) {
        ADD_FAILURE() << file << ": " << IMG_GetError();
        return NULL;
    }
    // The key is mapped through the picture's own format, since the picture is not converted to
    // the display's.
    SDL_SetColorKey(picture, SDL_SRCCOLORKEY, SDL_MapRGB(picture->format, 0xFF, 0x00, 0xFF));
    return picture;
}

void blit_centred(SDL_Surface *dest, SDL_Surface *picture, int x, int y)
{
    if (!dest || !picture)
        return;
    // Halves round down: a picture 33 wide centred on x = 160 starts at 144 and ends at 176. The
    // blit takes its size from the picture, so the zeros here do not matter.
    SDL_Rect at = {(Sint16)(x - picture->w / 2), (Sint16)(y - picture->h / 2), 0, 0};
    SDL_BlitSurface(picture, NULL, dest, &at);
}

void text(SDL_Surface *dest, int points, const char *line, int x, int y)
{
    TTF_Font *font = open_font(points);
    if (!font || !dest)
        return;
    const SDL_Color black = {0, 0, 0, 0};
    SDL_Surface *rendered = TTF_RenderText_Blended(font, line, black);
    if (!rendered)
        ADD_FAILURE() << "rendering \"" << line << "\": " << TTF_GetError();
    // A failed rendering passes through as NULL: blit_centred draws nothing and SDL_FreeSurface
    // accepts it.
    blit_centred(dest, rendered, x, y);
    SDL_FreeSurface(rendered);
    TTF_CloseFont(font);
}

// Both sizes are zeroed first, so a font that does not open leaves 0x0, not stray values.
void text_size(int points, const char *line, int *w, int *h)
{
    *w = *h = 0;
    TTF_Font *font = open_font(points);
    if (!font)
        return;
    if (TTF_SizeText(font, line, w, h) != 0)
        ADD_FAILURE() << "sizing \"" << line << "\": " << TTF_GetError();
    TTF_CloseFont(font);
}

void box(SDL_Surface *dest, int x1, int y1, int x2, int y2, uint32_t rgba)
{
    if (dest && boxColor(dest, (Sint16)x1, (Sint16)y1, (Sint16)x2, (Sint16)y2, rgba) != 0)
        ADD_FAILURE() << "boxColor failed";
}

// Compares stored values, not colours, so both surfaces need one pixel format and must contain the
// whole rectangle.
testing::AssertionResult same_pixels(SDL_Surface *actual, SDL_Surface *expected, int x1, int y1,
                                     int x2, int y2)
{
    if (!actual || !expected)
        return testing::AssertionFailure() << "no surface to compare";
    SDL_LockSurface(actual);
    SDL_LockSurface(expected);
    int differing = 0, firstX = 0, firstY = 0;
    uint32_t got = 0, want = 0;
    for (int y = y1; y <= y2; ++y) {
        for (int x = x1; x <= x2; ++x) {
            if (pixel_at(actual, x, y) == pixel_at(expected, x, y))
                continue;
            // The scan runs row by row, so the pixel kept is the leftmost one of the topmost
            // differing row; later ones only add to the count.
            if (differing++ == 0) {
                firstX = x;
                firstY = y;
                got = pixel_at(actual, x, y);
                want = pixel_at(expected, x, y);
            }
        }
    }
    SDL_UnlockSurface(expected);
    SDL_UnlockSurface(actual);
    if (differing == 0)
        return testing::AssertionSuccess();
    // std::hex comes after the count and the coordinates, which stay decimal.
    return testing::AssertionFailure()
           << differing << " pixels differ; the first at (" << firstX << ", " << firstY << "): 0x"
           << std::hex << got << " where 0x" << want << " was expected";
}

} // namespace reference
