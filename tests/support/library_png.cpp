// Test support: PNG pictures through SDL_image, checked first as icons are,
// and the comparison of two decoded pictures.
#include "support/library_png.h"

#include <stdio.h>
#include <string.h>

#include <SDL_image.h>

#include "screen/image_header.h"

namespace library_png {

SDL_Surface *decode(const std::string &path, bool bounded)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return NULL;
    ImageHeader header;
    // The order matters: the header is filled in before its format and size are looked at, and the
    // work check runs only on a PNG already known to fit 320x240. Without `bounded` both the size
    // and the work check are skipped.
    const bool ok = image_read_header(file, &header) && header.format == IMAGE_PNG &&
                    (!bounded || (header.width <= 320 && header.height <= 240 &&
                                  image_check_work(file, &header)));
    if (!ok) {
        fclose(file);
        return NULL;
    }
    // The 1 hands the FILE over to the SDL_RWops, so SDL_RWclose closes it and this path must not
    // call fclose. Nothing rewinds here: the decoder starts where the checks left the file.
    SDL_RWops *rw = SDL_RWFromFP(file, 1);
    SDL_Surface *picture = IMG_LoadPNG_RW(rw);
    SDL_RWclose(rw);
    // The key is given as a raw pixel value, not mapped through the format. Red and blue are both
    // 0xFF, so it means magenta in either byte order of a 24-bit picture.
    if (picture)
        SDL_SetColorKey(picture, SDL_SRCCOLORKEY | SDL_RLEACCEL, 0xFF00FF);
    return picture;
}

std::string difference(SDL_Surface *got, SDL_Surface *expected)
{
    // Two refusals count as equal; a single NULL is reported by which side refused, before
    // anything is dereferenced.
    if (!got || !expected)
        return got == expected ? ""
               : got           ? "decoded, where the library refused it"
                               : "refused, where the library decoded it";
    const SDL_PixelFormat *a = got->format;
    const SDL_PixelFormat *b = expected->format;
    struct Field {
        const char *name;
        long got;
        long expected;
    };
    // These come first because the later loops rely on them: equal height and pitch keep the row
    // comparison inside both pictures, and the palette field compares presence only, so that
    // afterwards either both have a palette or neither has.
    const Field fields[] = {
        {"width", got->w, expected->w},
        {"height", got->h, expected->h},
        {"pitch", got->pitch, expected->pitch},
        {"flags", (long)got->flags, (long)expected->flags},
        {"bits per pixel", a->BitsPerPixel, b->BitsPerPixel},
        {"bytes per pixel", a->BytesPerPixel, b->BytesPerPixel},
        {"red mask", (long)a->Rmask, (long)b->Rmask},
        {"green mask", (long)a->Gmask, (long)b->Gmask},
        {"blue mask", (long)a->Bmask, (long)b->Bmask},
        {"alpha mask", (long)a->Amask, (long)b->Amask},
        {"colour key", (long)a->colorkey, (long)b->colorkey},
        {"alpha", a->alpha, b->alpha},
        {"palette", a->palette != NULL, b->palette != NULL},
    };
    // Only the first mismatch is reported, the value got before the one expected, as in "width 16,
    // not 15".
    for (const Field &field : fields)
        if (field.got != field.expected)
            return std::string(field.name) + " " + std::to_string(field.got) + ", not " +
                   std::to_string(field.expected);
    if (a->palette) {
        // With equal counts the index below is valid in both palettes.
        if (a->palette->ncolors != b->palette->ncolors)
            return "palette size";
        for (int i = 0; i < a->palette->ncolors; ++i) {
            const SDL_Color &x = a->palette->colors[i];
            const SDL_Color &y = b->palette->colors[i];
            if (x.r != y.r || x.g != y.g || x.b != y.b)
                return "palette entry " + std::to_string(i);
        }
    }
    // Rows are compared over the full pitch, so differing padding bytes are reported as well.
    for (int y = 0; y < got->h; ++y)
        if (memcmp((const char *)got->pixels + (size_t)y * got->pitch,
                   (const char *)expected->pixels + (size_t)y * expected->pitch, got->pitch) != 0)
            return "pixels of row " + std::to_string(y);
    return "";
}

} // namespace library_png
