// Pictures and fonts: loaders that report themselves and end the process when
// the launcher cannot go on without what they load.
#include "screen/assets.h"

#include <stdio.h>
#include <sys/stat.h>

#include <SDL_image.h>

#include "screen/screen.h"

TTF_Font *menuFont = NULL;

const char FONT_FILE[] = "font.ttf";

SDL_Surface *image_try_load(const char *path, uint32_t colourKey, long maxBytes)
{
    progress_begin(PROGRESS_LOAD, path);
    struct stat info;
    SDL_Surface *picture = NULL;
    if (maxBytes <= 0 || (stat(path, &info) == 0 && info.st_size <= maxBytes))
        picture = IMG_Load(path);
    progress_end(PROGRESS_LOAD, picture != NULL);
    if (picture)
        SDL_SetColorKey(picture, SDL_SRCCOLORKEY | SDL_RLEACCEL, colourKey);
    return picture;
}

SDL_Surface *image_load(const char *path, uint32_t colourKey)
{
    SDL_Surface *picture = image_try_load(path, colourKey, 0);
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
    TTF_Font *font = TTF_OpenFont(path, points);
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
