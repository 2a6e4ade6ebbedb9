// The reading of picture files that the header reader (image_header.cpp) and
// the work check (image_work.cpp) share.
#ifndef LAUNCHER_IMAGE_READ_H
#define LAUNCHER_IMAGE_READ_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "screen/image_header.h"

// --- Bytes ---

uint32_t image_big_endian(const unsigned char *bytes, int count);
// 1 when all `count` bytes were read.
int image_read_bytes(FILE *file, unsigned char *out, size_t count);
// 0 when the file cannot be moved on that far.
int image_skip_bytes(FILE *file, uint32_t count);

// --- Format structure ---

// The PNG signature, and IHDR up to its CRC.
const size_t IMAGE_PNG_IHDR_END = 8 + 8 + 13;
// Reads the signature and IHDR into `ihdr` and the size into `header`, with
// the bits per pixel; the file is left before the CRC.
int image_png_ihdr(FILE *file, ImageHeader *header, int *bits, unsigned char *ihdr);

// Walks a JPEG's segments up to the frame, which gives the size, or with
// `whole` through the file, counting segments and scans and spending `work`
// (none: unlimited) on each scan: a pass over every pixel of each of its
// components.
int image_jpeg_walk(FILE *file, ImageHeader *header, int whole, size_t *work);

#endif
