// Test support: a picture as the library decoders make it, after the same
// header and work checks, and what tells two decoded pictures apart.
#ifndef LAUNCHER_TEST_LIBRARY_PNG_H
#define LAUNCHER_TEST_LIBRARY_PNG_H

#include <string>

#include <SDL.h>

namespace library_png {

// The file at `path` read as the launcher read every PNG before the plain
// ones were decoded on the check's pass: its header, with `bounded` the size
// bounds of an icon (320x240) and the work check, then SDL_image's decoder,
// and the icons' colour key. NULL where that refused it.
SDL_Surface *decode(const std::string &path, bool bounded);

// "" when both are NULL or both have the same size, pixel format, palette,
// colour key and pixels (row padding included); else what differs.
std::string difference(SDL_Surface *got, SDL_Surface *expected);

} // namespace library_png

#endif
