// Test support: picture files of any size and format, written row by row so
// that huge ones cost little memory to make.
#ifndef LAUNCHER_TEST_PICTURES_H
#define LAUNCHER_TEST_PICTURES_H

#include <string>

namespace pictures {

// A PNG of grey (bit depth 1, 8) or RGBA (8) pixels; all zero but for a
// pattern in the first row.
enum PngKind { PNG_GREY_1BIT, PNG_RGBA };
void write_png(const std::string &file, int width, int height, PngKind kind);
void write_jpeg(const std::string &file, int width, int height);
// A BMP through SDL; `topDown` stores a negative height, as some writers do.
void write_bmp(const std::string &file, int width, int height, bool topDown);
// A GIF header whose logical screen and first frame have the given sizes;
// its pixel data decodes only for frames of 1x1.
std::string gif_bytes(int screenWidth, int screenHeight, int frameWidth, int frameHeight);
// A plain-text PNM (P3): large on disk for its size.
std::string pnm_text(int width, int height);

// Writers of one shape, for tables of pictures of several formats and sizes.
typedef void (*Writer)(const std::string &file, int width, int height);
void write_png_rgba(const std::string &file, int width, int height);
void write_png_grey(const std::string &file, int width, int height);
void write_bmp_bottom_up(const std::string &file, int width, int height);
void write_bmp_top_down(const std::string &file, int width, int height);
// The bytes a writer makes, through a scratch file under the sandbox root.
std::string bytes_of(Writer write, int width, int height);

} // namespace pictures

#endif
