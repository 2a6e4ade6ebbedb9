// Reads what a picture file says of itself before any pixel is decoded: its
// format (PNG, JPEG or BMP, told by its first bytes) and its size.
#include "screen/image_header.h"

#include <limits.h>
#include <string.h>

#include "screen/image_read.h"

namespace {

uint32_t little_endian(const unsigned char *bytes, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

// --- PNG ---

struct PngColourType {
    int type;
    int channels;
    unsigned depths; // bit n set: depth n is allowed
};

// colour type, channels, allowed bit depths
const PngColourType pngColourTypes[] = {
    {0, 1, 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8 | 1u << 16},
    {2, 3, 1u << 8 | 1u << 16},
    {3, 1, 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8},
    {4, 2, 1u << 8 | 1u << 16},
    {6, 4, 1u << 8 | 1u << 16},
};
const size_t PNG_COLOUR_TYPE_COUNT = sizeof pngColourTypes / sizeof pngColourTypes[0];

// Bits per pixel of a valid IHDR, 0 for any other.
int png_bits_per_pixel(int depth, int colourType)
{
    for (size_t i = 0; i < PNG_COLOUR_TYPE_COUNT; ++i) {
        const PngColourType *type = &pngColourTypes[i];
        if (type->type == colourType && depth < 32 && (type->depths >> depth & 1u))
            return type->channels * depth;
    }
    return 0;
}

int png_header(FILE *file, ImageHeader *header)
{
    int bits;
    unsigned char ihdr[IMAGE_PNG_IHDR_END];
    return image_png_ihdr(file, header, &bits, ihdr) && image_skip_bytes(file, 4);
}

// --- JPEG ---

int jpeg_header(FILE *file, ImageHeader *header)
{
    return image_jpeg_walk(file, header, 0, NULL);
}

// --- BMP ---

// The colour depths SDL's reader decodes.
int bmp_depth_is_read(uint32_t bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Whether SDL's blitter takes a channel's mask: it shifts a channel by 8
// less its width, and reads the channel from the mask's lowest run of bits
// alone.
int bmp_mask_is_blitted(uint32_t mask)
{
    while (mask != 0 && !(mask & 1u))
        mask >>= 1;
    return mask <= 0xFFu && (mask & (mask + 1)) == 0;
}

// Whether SDL reads the pixels with masks it can blit. At 16 and 32 bits it
// reads three masks right after the part of the header it reads (where the
// file is, and is left), when they are asked for (BI_BITFIELDS) or when the
// pixels do not follow the header right away.
int bmp_masks_are_blitted(FILE *file, const unsigned char *bytes, uint32_t bits,
                          uint32_t compression)
{
    uint32_t infoSize = little_endian(bytes + 14, 4);
    if ((bits != 16 && bits != 32) ||
        (compression == 0 && little_endian(bytes + 10, 4) == 14 + infoSize))
        return 1;
    unsigned char masks[12];
    long after = ftell(file);
    if (after < 0 || !image_read_bytes(file, masks, sizeof masks) ||
        fseek(file, after, SEEK_SET) != 0)
        return 0;
    uint32_t red = little_endian(masks, 4);
    uint32_t green = little_endian(masks + 4, 4);
    uint32_t blue = little_endian(masks + 8, 4);
    return bmp_mask_is_blitted(red) && bmp_mask_is_blitted(green) && bmp_mask_is_blitted(blue) &&
           !(red & green) && !(red & blue) && !(green & blue);
}

int bmp_header(FILE *file, ImageHeader *header)
{
    unsigned char bytes[14 + 40];
    if (!image_read_bytes(file, bytes, 14 + 12))
        return 0;
    const unsigned char *info = bytes + 14;
    uint32_t infoSize = little_endian(info, 4);
    if (infoSize == 12) {
        header->width = (int)little_endian(info + 4, 2);
        header->height = (int)little_endian(info + 6, 2);
        uint32_t bits = little_endian(info + 10, 2);
        return header->width > 0 && header->height > 0 && bmp_depth_is_read(bits) &&
               bmp_masks_are_blitted(file, bytes, bits, 0);
    }
    // The header of Windows 3 and its successors, which only add to it.
    if (infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 108 && infoSize != 124)
        return 0;
    if (!image_read_bytes(file, bytes + 14 + 12, 40 - 12))
        return 0;
    uint32_t width = little_endian(info + 4, 4);
    uint32_t height = little_endian(info + 8, 4);
    uint32_t bits = little_endian(info + 14, 2);
    uint32_t compression = little_endian(info + 16, 4);
    uint32_t colours = little_endian(info + 32, 4);
    // A negative height marks rows stored top-down.
    if (height & 0x80000000u)
        height = 0u - height;
    // Only uncompressed rows (with masks at 16 and 32 bits): SDL reads no
    // other. A palette larger than the depth overruns older readers.
    if (width == 0 || width > (uint32_t)INT_MAX || height == 0 || height > (uint32_t)INT_MAX ||
        !bmp_depth_is_read(bits) || !(compression == 0 || (compression == 3 && bits >= 16)) ||
        (bits <= 8 && colours > (1u << bits)) ||
        !bmp_masks_are_blitted(file, bytes, bits, compression))
        return 0;
    header->width = (int)width;
    header->height = (int)height;
    return 1;
}

struct HeaderFormat {
    const char *magic;
    size_t magicLength;
    int (*read_header)(FILE *file, ImageHeader *header);
};

// first bytes, their count, header reader; in the order of ImageFormat
const HeaderFormat formatTable[] = {
    {"\x89PNG\r\n\x1a\n", 8, png_header},
    {"\xFF\xD8\xFF", 3, jpeg_header},
    {"BM", 2, bmp_header},
};
typedef char format_table_matches_formats
    [(sizeof formatTable / sizeof formatTable[0] == IMAGE_FORMAT_COUNT) ? 1 : -1];

} // namespace

uint32_t image_big_endian(const unsigned char *bytes, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

int image_read_bytes(FILE *file, unsigned char *out, size_t count)
{
    return fread(out, 1, count, file) == count;
}

int image_skip_bytes(FILE *file, uint32_t count)
{
    return count <= (uint32_t)LONG_MAX && fseek(file, (long)count, SEEK_CUR) == 0;
}

// Reads the signature and IHDR into `ihdr`; the file is left before the CRC.
int image_png_ihdr(FILE *file, ImageHeader *header, int *bits, unsigned char *ihdr)
{
    if (!image_read_bytes(file, ihdr, IMAGE_PNG_IHDR_END) || image_big_endian(ihdr + 8, 4) != 13 ||
        memcmp(ihdr + 12, "IHDR", 4) != 0)
        return 0;
    uint32_t width = image_big_endian(ihdr + 16, 4);
    uint32_t height = image_big_endian(ihdr + 20, 4);
    *bits = png_bits_per_pixel(ihdr[24], ihdr[25]);
    if (width == 0 || height == 0 || width > (uint32_t)INT_MAX || height > (uint32_t)INT_MAX ||
        *bits == 0)
        return 0;
    header->width = (int)width;
    header->height = (int)height;
    return 1;
}

int image_read_header(FILE *file, ImageHeader *header)
{
    unsigned char magic[8];
    size_t got = fread(magic, 1, sizeof magic, file);
    if (fseek(file, 0, SEEK_SET) != 0)
        return 0;
    for (size_t i = 0; i < IMAGE_FORMAT_COUNT; ++i) {
        const HeaderFormat *format = &formatTable[i];
        if (got >= format->magicLength && memcmp(magic, format->magic, format->magicLength) == 0) {
            header->format = (ImageFormat)i;
            int ok = format->read_header(file, header);
            return fseek(file, 0, SEEK_SET) == 0 && ok;
        }
    }
    return 0;
}
