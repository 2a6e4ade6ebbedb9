// The launcher's own pictures from its working directory, loaded afresh each
// time the menu is entered and shared by the screens and the catalogue.
#include "launcher/images.h"

#include "launcher/shortcuts.h"
#include "screen/assets.h"

SDL_Surface *backgroundImage = NULL;
SDL_Surface *defaultIcon = NULL;

namespace {

const uint32_t BACKGROUND_COLOUR_KEY = 0xFFFFFFFF;

} // namespace

void launcher_load_images(void)
{
    SDL_Surface *oldBackground = backgroundImage;
    SDL_Surface *oldDefault = defaultIcon;
    backgroundImage = image_load("background.img", BACKGROUND_COLOUR_KEY);
    defaultIcon = image_load("icon.img", ICON_COLOUR_KEY);
    if (oldBackground)
        SDL_FreeSurface(oldBackground);
    // NOTE: the entries of the last scan may still show the earlier default
    // icon; then the catalogue frees it when the next scan replaces them.
    if (oldDefault && !shortcuts_show_default_icon(oldDefault))
        SDL_FreeSurface(oldDefault);
}
