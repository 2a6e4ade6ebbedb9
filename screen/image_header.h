// What a picture file says of itself, and what it would ask its decoder: both
// read before any pixel is decoded.
#ifndef LAUNCHER_IMAGE_HEADER_H
#define LAUNCHER_IMAGE_HEADER_H

#include <stddef.h>
#include <stdio.h>

#include <SDL.h>

// The formats pictures are read in: those whose decoders (libpng, libjpeg and
// SDL's own BMP reader) are maintained and widely fuzzed.
enum ImageFormat { IMAGE_PNG, IMAGE_JPEG, IMAGE_BMP, IMAGE_FORMAT_COUNT };

// What a picture file says of itself before any pixel is decoded.
struct ImageHeader {
    ImageFormat format;
    int width;
    int height;
};

// --- Format and size ---

// Reads the format and size from the header of the picture file, which is
// left at its start: 1 for a PNG, JPEG or BMP whose size is known, 0 for any
// other file, which no decoder must see.
int image_read_header(FILE *file, ImageHeader *header);

// --- Work ---

// Reads the rest of the file's structure, and leaves it at its start: 1 when
// it asks its decoder no more work than an honest picture of the header's
// size would, 0 when it asks far more.
int image_check_work(FILE *file, const ImageHeader *header);

// What reading a picture file through made of it.
enum ImageWalk { IMAGE_REFUSED, IMAGE_DECODED, IMAGE_TO_DECODER };
// The same read through, bounded as image_check_work and by *workLeft, which
// it spends, or with no workLeft refusing nothing, that also decodes on the
// way the plain pictures that need no library decoder (8-bit RGB and RGBA PNG,
// not interlaced) into *picture, exactly as their decoder would. For
// IMAGE_TO_DECODER the file is left at its start.
ImageWalk image_check_and_decode(FILE *file, const ImageHeader *header, size_t *workLeft,
                                 SDL_Surface **picture);

#endif
