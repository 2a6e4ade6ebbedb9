// The launcher's own pictures that its screens share: the background and the
// default icon.
#ifndef LAUNCHER_IMAGES_H
#define LAUNCHER_IMAGES_H

#include <SDL.h>

extern SDL_Surface *backgroundImage;
// Shown by every shortcut without an icon of its own.
extern SDL_Surface *defaultIcon;

// Loads background.img and icon.img afresh, releasing the earlier pair once
// nothing refers to it.
void launcher_load_images(void);

#endif
