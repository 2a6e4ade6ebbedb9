// Reads a picture's width and height from its file header, before any pixel
// is decoded, for the formats whose header can be read ahead.
#include "screen/assets.h"

#include <limits.h>
#include <setjmp.h>
#include <string.h>

#include <jpeglib.h>
#include <png.h>

namespace {

enum { HEADER_BYTES = 26 };

// A width or height held as a 32-bit magnitude, capped to fit an int.
int dimension(uint32_t magnitude)
{
    return magnitude > (uint32_t)INT_MAX ? INT_MAX : (int)magnitude;
}

uint32_t little_endian(const unsigned char *bytes, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

int read_bytes(FILE *file, unsigned char *out, size_t count)
{
    return fread(out, 1, count, file) == count;
}

void png_quiet(png_structp, png_const_charp) {}

void png_fail(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

int png_size(FILE *file, int *width, int *height)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, png_fail, png_quiet);
    if (!png)
        return -1;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : NULL, NULL);
        return -1;
    }
    // Chunks before the pixels are text and colour profiles: keep them small.
    png_set_chunk_malloc_max(png, 256 * 1024);
    png_init_io(png, file);
    png_read_info(png, info);
    *width = dimension(png_get_image_width(png, info));
    *height = dimension(png_get_image_height(png, info));
    png_destroy_read_struct(&png, &info, NULL);
    return 1;
}

struct JpegError {
    struct jpeg_error_mgr manager;
    jmp_buf jump;
};

void jpeg_fail(j_common_ptr info)
{
    longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1);
}

void jpeg_quiet(j_common_ptr) {}

int jpeg_size(FILE *file, int *width, int *height)
{
    struct jpeg_decompress_struct info;
    JpegError error;
    memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    error.manager.output_message = jpeg_quiet;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return -1;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    int ok = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK;
    *width = dimension(info.image_width);
    *height = dimension(info.image_height);
    jpeg_destroy_decompress(&info);
    return ok ? 1 : -1;
}

// Skips the sub-blocks of a GIF extension; 0 at the end of the file.
int gif_skip_blocks(FILE *file)
{
    int size;
    while ((size = fgetc(file)) > 0) {
        if (fseek(file, size, SEEK_CUR) != 0)
            return 0;
    }
    return size == 0;
}

// The larger of the logical screen and the first image, which is the frame
// that gets decoded.
int gif_size(FILE *file, int *width, int *height)
{
    unsigned char header[13];
    if (!read_bytes(file, header, sizeof header))
        return -1;
    *width = (int)little_endian(header + 6, 2);
    *height = (int)little_endian(header + 8, 2);
    if ((header[10] & 0x80) && fseek(file, 3L << ((header[10] & 7) + 1), SEEK_CUR) != 0)
        return -1;
    for (;;) {
        int introducer = fgetc(file);
        if (introducer == 0x21) {
            if (fgetc(file) == EOF || !gif_skip_blocks(file))
                return -1;
        } else if (introducer == 0x2C) {
            unsigned char image[8];
            if (!read_bytes(file, image, sizeof image))
                return -1;
            int frameWidth = (int)little_endian(image + 4, 2);
            int frameHeight = (int)little_endian(image + 6, 2);
            // NOTE: SDL_image's GIF decoder crashes on an empty frame.
            if (frameWidth == 0 || frameHeight == 0)
                return -1;
            *width = frameWidth > *width ? frameWidth : *width;
            *height = frameHeight > *height ? frameHeight : *height;
            return 1;
        } else {
            return -1;
        }
    }
}

// Width and height of a BITMAPINFOHEADER and its successors; 0 for a
// negative width. A negative height marks rows stored top-down.
int bitmap_info_size(const unsigned char *info, uint32_t *width, uint32_t *height)
{
    *width = little_endian(info + 4, 4);
    *height = little_endian(info + 8, 4);
    if (*height & 0x80000000u)
        *height = 0u - *height;
    return (*width & 0x80000000u) ? 0 : 1;
}

int bmp_size(FILE *file, int *width, int *height)
{
    unsigned char header[HEADER_BYTES];
    if (!read_bytes(file, header, sizeof header))
        return -1;
    uint32_t infoSize = little_endian(header + 14, 4);
    if (infoSize == 12) {
        *width = (int)little_endian(header + 18, 2);
        *height = (int)little_endian(header + 20, 2);
        return 1;
    }
    uint32_t w;
    uint32_t h;
    if (!bitmap_info_size(header + 14, &w, &h))
        return -1;
    *width = dimension(w);
    *height = dimension(h);
    return 1;
}

uint32_t big_endian(const unsigned char *bytes, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// The next number of a PNM header, over white space and comments; -1 if none.
int pnm_number(FILE *file)
{
    int c = fgetc(file);
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != EOF)
                c = fgetc(file);
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            c = fgetc(file);
        } else {
            break;
        }
    }
    if (c < '0' || c > '9')
        return -1;
    uint32_t value = 0;
    for (; c >= '0' && c <= '9'; c = fgetc(file))
        value = value > (uint32_t)INT_MAX ? value : value * 10 + (uint32_t)(c - '0');
    return dimension(value);
}

int pnm_size(FILE *file, int *width, int *height)
{
    if (fseek(file, 2, SEEK_SET) != 0)
        return -1;
    *width = pnm_number(file);
    *height = pnm_number(file);
    return *width >= 0 && *height >= 0 ? 1 : -1;
}

int pcx_size(FILE *file, int *width, int *height)
{
    unsigned char header[12];
    if (!read_bytes(file, header, sizeof header))
        return -1;
    *width = (int)little_endian(header + 8, 2) - (int)little_endian(header + 4, 2) + 1;
    *height = (int)little_endian(header + 10, 2) - (int)little_endian(header + 6, 2) + 1;
    return *width > 0 && *height > 0 ? 1 : -1;
}

int xcf_size(FILE *file, int *width, int *height)
{
    unsigned char header[22];
    if (!read_bytes(file, header, sizeof header))
        return -1;
    *width = dimension(big_endian(header + 14, 4));
    *height = dimension(big_endian(header + 18, 4));
    return 1;
}

// The largest picture of the directory: each entry points at a bitmap header
// whose height counts the picture and its mask.
int icon_size(FILE *file, int *width, int *height)
{
    unsigned char header[6];
    if (!read_bytes(file, header, sizeof header))
        return -1;
    const uint32_t count = little_endian(header + 4, 2);
    *width = 0;
    *height = 0;
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char entry[16];
        unsigned char bitmap[12];
        if (fseek(file, (long)(6 + 16 * i), SEEK_SET) != 0 || !read_bytes(file, entry, 16) ||
            fseek(file, (long)little_endian(entry + 12, 4), SEEK_SET) != 0 ||
            !read_bytes(file, bitmap, sizeof bitmap))
            return -1;
        uint32_t w;
        uint32_t h;
        if (!bitmap_info_size(bitmap, &w, &h))
            return -1;
        *width = dimension(w) > *width ? dimension(w) : *width;
        *height = dimension(h / 2) > *height ? dimension(h / 2) : *height;
    }
    return 1;
}

struct HeaderFormat {
    const char *magic;
    size_t magicLength;
    int (*read_size)(FILE *file, int *width, int *height);
};

// magic bytes, their count, header reader; as SDL_image tells formats apart.
const HeaderFormat formatTable[] = {
    {"\x89PNG\r\n\x1a\n", 8, png_size},
    {"\xFF\xD8", 2, jpeg_size},
    {"GIF87a", 6, gif_size},
    {"GIF89a", 6, gif_size},
    {"BM", 2, bmp_size},
    {"P1", 2, pnm_size},
    {"P2", 2, pnm_size},
    {"P3", 2, pnm_size},
    {"P4", 2, pnm_size},
    {"P5", 2, pnm_size},
    {"P6", 2, pnm_size},
    {"\x0A", 1, pcx_size},
    {"gimp xcf ", 9, xcf_size},
    {"\0\0\1\0", 4, icon_size},
    {"\0\0\2\0", 4, icon_size},
};
const size_t FORMAT_COUNT = sizeof formatTable / sizeof formatTable[0];

} // namespace

int image_read_size(FILE *file, int *width, int *height)
{
    unsigned char magic[9];
    size_t got = fread(magic, 1, sizeof magic, file);
    if (fseek(file, 0, SEEK_SET) != 0)
        return -1;
    for (size_t i = 0; i < FORMAT_COUNT; ++i) {
        const HeaderFormat *format = &formatTable[i];
        if (got >= format->magicLength && memcmp(magic, format->magic, format->magicLength) == 0) {
            int known = format->read_size(file, width, height);
            return fseek(file, 0, SEEK_SET) == 0 ? known : -1;
        }
    }
    return 0;
}
