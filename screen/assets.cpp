// Pictures and fonts: loaders that report themselves and end the process when
// the launcher cannot go on without what they load.
#include "screen/assets.h"

#include <fcntl.h>
#include <unistd.h>

#include <SDL_image.h>

#include "platform/platform.h"
#include "screen/image_header.h"
#include "screen/screen.h"

TTF_Font *menuFont = NULL;

const char FONT_FILE[] = "font.ttf";

namespace {

// A stream over the regular file open on `fd`, or NULL (and `fd` closed).
FILE *stream_of(int fd)
{
    if (fd < 0)
        return NULL;
    FILE *file = fdopen(fd, "rb");
    if (!file)
        close(fd);
    return file;
}

// SDL's view of the stream, which it closes; NULL (and the stream closed).
SDL_RWops *rw_of(FILE *file)
{
    if (!file)
        return NULL;
    SDL_RWops *rw = SDL_RWFromFP(file, 1);
    if (!rw)
        fclose(file);
    return rw;
}

SDL_Surface *decode_bmp(SDL_RWops *rw)
{
    return SDL_LoadBMP_RW(rw, 0);
}

// NOTE: one decoder per format, chosen from the header alone: SDL_image's
// IMG_Load would try every decoder it has on a file none of these takes.
SDL_Surface *(*const decoderTable[])(SDL_RWops *rw) = {IMG_LoadPNG_RW, IMG_LoadJPG_RW, decode_bmp};
typedef char decoder_table_matches_formats
    [(sizeof decoderTable / sizeof decoderTable[0] == IMAGE_FORMAT_COUNT) ? 1 : -1];

// An empty picture is none, and decoders do not all expect one.
int fits(const ImageBounds *bounds, int width, int height)
{
    return width > 0 && height > 0 && width <= bounds->maxWidth && height <= bounds->maxHeight;
}

// Whether the header's picture may be decoded within the bounds: decoded, it
// takes at least a byte per pixel.
int may_fit(const ImageBounds *bounds, const ImageHeader *header)
{
    return fits(bounds, header->width, header->height) &&
           (size_t)header->width * (size_t)header->height <= bounds->bytesLeft;
}

SDL_Surface *decode(int fd, ImageBounds *bounds)
{
    FILE *file = stream_of(fd);
    ImageHeader header;
    SDL_Surface *picture = NULL;
    // NOTE: refused before decoding: a small file can hold a huge picture, or
    // ask its decoder for endless work.
    ImageWalk walk = IMAGE_REFUSED;
    if (file && image_read_header(file, &header) && (!bounds || may_fit(bounds, &header)))
        walk = image_check_and_decode(file, &header, bounds ? &bounds->workLeft : NULL, &picture);
    if (walk != IMAGE_TO_DECODER) {
        if (file)
            fclose(file);
    } else {
        SDL_RWops *rw = rw_of(file);
        if (!rw)
            return NULL;
        picture = decoderTable[header.format](rw);
        SDL_RWclose(rw);
    }
    if (!picture || !bounds)
        return picture;
    size_t bytes = (size_t)picture->pitch * (size_t)picture->h;
    if (!fits(bounds, picture->w, picture->h) || bytes > bounds->bytesLeft) {
        SDL_FreeSurface(picture);
        return NULL;
    }
    bounds->bytesLeft -= bytes;
    return picture;
}

SDL_Surface *load(const char *path, int fd, uint32_t colourKey, ImageBounds *bounds)
{
    progress_begin(PROGRESS_LOAD, path);
    SDL_Surface *picture = decode(fd, bounds);
    progress_end(PROGRESS_LOAD, picture != NULL);
    if (picture)
        SDL_SetColorKey(picture, SDL_SRCCOLORKEY | SDL_RLEACCEL, colourKey);
    return picture;
}

} // namespace

SDL_Surface *image_try_load_fd(const char *path, int fd, uint32_t colourKey, ImageBounds *bounds)
{
    return load(path, fd, colourKey, bounds);
}

SDL_Surface *image_load(const char *path, uint32_t colourKey)
{
    SDL_Surface *picture = load(path, platform_open_regular(path, O_RDONLY), colourKey, NULL);
    if (!picture)
        screen_fatal(SCREEN_FATAL_SDL);
    return picture;
}

void font_init_truetype(void)
{
    progress_begin(PROGRESS_TRUETYPE, NULL);
    int ok = TTF_Init() >= 0;
    progress_end(PROGRESS_TRUETYPE, ok);
    if (!ok)
        screen_fatal(SCREEN_FATAL_SDL);
}

TTF_Font *font_open(const char *path, int points)
{
    progress_begin(PROGRESS_LOAD, path);
    // Opened here, not by SDL_ttf, so that only a regular file is read and the
    // menu font, open for the whole run, is not handed to launched programs.
    SDL_RWops *rw = rw_of(stream_of(platform_open_regular(path, O_RDONLY)));
    TTF_Font *font = rw ? TTF_OpenFontRW(rw, 1, points) : NULL;
    progress_end(PROGRESS_LOAD, font != NULL);
    if (!font)
        screen_fatal(SCREEN_FATAL_TRUETYPE_AND_SDL);
    return font;
}

void font_close(TTF_Font *font)
{
    progress_begin(PROGRESS_FONT_CLOSE, NULL);
    TTF_CloseFont(font);
    progress_end(PROGRESS_FONT_CLOSE, 1);
}

void font_open_menu_font(void)
{
    font_init_truetype();
    menuFont = font_open(FONT_FILE, MENU_FONT_POINTS);
}
