// Test support: picture files of any size and format, written row by row so
// that huge ones cost little memory to make, and files of the formats that
// the launcher does not read.
#ifndef LAUNCHER_TEST_PICTURES_H
#define LAUNCHER_TEST_PICTURES_H

#include <string>
#include <vector>

namespace pictures {

// A PNG of grey (bit depth 1) or RGBA (8) pixels, plain or interlaced; all
// zero but for a pattern in the first row.
enum PngKind { PNG_GREY_1BIT, PNG_RGBA, PNG_GREY_1BIT_INTERLACED, PNG_RGBA_INTERLACED };
void write_png(const std::string &file, int width, int height, PngKind kind);
void write_jpeg(const std::string &file, int width, int height);
// A progressive JPEG of RGB noise, as an encoder writes one by default.
void write_jpeg_progressive(const std::string &file, int width, int height);
// A BMP through SDL; `topDown` stores a negative height, as some writers do.
void write_bmp(const std::string &file, int width, int height, bool topDown);

// A 16x8 picture of 24-bit pixels: the left half magenta (0xFF00FF), the
// right half green. The JPEG keeps them exact: RGB at full quality.
enum KeyedFormat { KEYED_PNG, KEYED_JPEG, KEYED_BMP };
void write_keyed(const std::string &file, KeyedFormat format);

// A PNM whose comment ends in a carriage return: a reader that ends comments
// only at a line feed sees a 16x16 picture, SDL_image one of 3000x3000.
std::string pnm_decoy();
// A grey TIFF of 6000x6000 in one deflated strip, a few dozen KB.
std::string tiff_deflated();
// Files in formats the launcher no longer reads, each of which hung, crashed
// or exhausted SDL_image's own decoders.
struct UnreadFile {
    const char *label;
    std::string bytes;
    int copies; // icons of it that the card holds
};
std::vector<UnreadFile> unread_files();

// A grey JPEG of `scans` scans (DC, then one AC coefficient each, so at most
// 64) in Huffman or arithmetic coding, and `comments` comment segments before them.
void write_jpeg_scans(const std::string &file, int width, int height, int scans, int comments,
                      bool arithmetic = false);

// PNG files put together chunk by chunk: a chunk with its length and CRC; the
// zlib stream of some bytes (level 0: stored blocks); and a whole RGBA file of
// `width` x `height` at `depth` bits per sample, with the chunks `before`
// ahead of the pixel data `pixelChunks` (a single IDAT of zero pixels when
// empty).
std::string png_chunk(const char *type, const std::string &data);
std::string zlib_of(const std::string &bytes, int level = 9);
std::string png_rgba(int width, int height, const std::string &before,
                     const std::string &pixelChunks = "", int depth = 8);
// The filtered rows of an RGBA picture as its pixel data holds them: all zero,
// or of random bytes, which do not compress.
std::string png_rows(int width, int height, int depth, bool noise);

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
