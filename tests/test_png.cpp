// PNG pictures decoded on the pass that checks their work: the plain ones
// come out exactly as SDL_image makes them, every other one is still left to
// SDL_image, and none loads or fails to load that did not before.
#include <fcntl.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "screen/assets.h"
#include "screen/image_header.h"
#include "support/library_png.h"
#include "support/pictures.h"
#include "support/sandbox.h"

namespace {

using pictures::png_chunk;

// Runs inside `written` once the header and palette are set and before anything is written, so it
// may change both the writer's settings and the chunks held in the info struct. An empty one is
// skipped.
typedef std::function<void(png_structp, png_infop)> Tuning;

void append_bytes(png_structp png, png_bytep data, png_size_t length)
{
    // The io pointer is the string that `written` handed to png_set_write_fn, so the file grows in
    // memory in the order libpng emits it.
    static_cast<std::string *>(png_get_io_ptr(png))->append((const char *)data, length);
}

// Must be passed even though it does nothing: given NULL, libpng uses its own flush, which takes
// the io pointer for a FILE, and here it is a string. The cases that call png_set_flush reach it.
void no_flush(png_structp) {}

// A PNG written by libpng, of random pixels (palette indices within 16
// entries); `tune` sets filters, compression, extra chunks.
std::string written(int width, int height, int depth, int colourType, const Tuning &tune = {},
                    bool interlaced = false)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    // The test on `png` has to come before png_jmpbuf, which reads through it. Any later libpng
    // error jumps back here with a non-zero value and aborts, so no half-written file is ever
    // returned to a case.
    if (!png || !info || setjmp(png_jmpbuf(png)))
        abort();
    png_set_write_fn(png, &out, append_bytes, no_flush);
    png_set_IHDR(png, info, width, height, depth, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    for (int i = 0; i < 16; ++i)
        palette[i] = png_color{(png_byte)(i * 16), (png_byte)(255 - i), (png_byte)(i * 5)};
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette, 16);
    // This place matters: png_write_info writes out the chunks set on `info`, and the filter and
    // compression settings have to stand before the first row is compressed.
    if (tune)
        tune(png, info);
    png_write_info(png, info);
    const int channels = png_get_channels(png, info);
    // Rounds up to whole bytes: 13 palette pixels of 4 bits are 52 bits, and (52 + 7) / 8 gives 7
    // bytes. At 16 bits, 13 RGB pixels take 78.
    const size_t rowBytes = ((size_t)width * channels * depth + 7) / 8;
    // Seeded from the size, depth and colour type, so a case gets the same bytes on each run, and
    // files that differ just in their filter or compression hold the same pixels.
    std::mt19937 random(width * 131 + height * 7 + depth + colourType);
    std::vector<png_byte> rows((size_t)height * rowBytes);
    for (png_byte &byte : rows)
        byte = (png_byte)random();
    // Keeps indices below 16, the size of the palette. At 8 bits a byte becomes 0 to 15; at 4 bits
    // the first pixel of each pair becomes 0 and the second 0 to 15. Smaller depths need no mask,
    // as their indices cannot pass 3.
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        for (png_byte &byte : rows)
            byte &= depth >= 4 ? 0x0F : 0xFF;
    std::vector<png_bytep> pointers(height);
    for (int y = 0; y < height; ++y)
        pointers[y] = &rows[(size_t)y * rowBytes];
    // Goes over the row pointers once, or once for each Adam7 pass when interlaced, so the whole
    // picture has to stay in memory until it returns.
    png_write_image(png, pointers.data());
    png_write_end(png, NULL);
    png_destroy_write_struct(&png, &info);
    return out;
}

Tuning filter(int filters)
{
    // `filters` is captured by value because the returned function runs later, inside `written`,
    // when this call has ended.
    return [filters](png_structp png, png_infop) { png_set_filter(png, 0, filters); };
}

// Where the file's first chunk of `type` starts.
size_t chunk_at(const std::string &file, const char *type)
{
    // Starts past the 8-byte signature and steps over length, type, data and CRC: an IHDR of 13
    // bytes at 8 leads to 8 + 12 + 13 = 33. The offset returned is that of the length field, four
    // bytes before the type.
    for (size_t at = 8; at + 8 <= file.size();) {
        // The length is big-endian. The casts to unsigned keep a byte of 0x80 or more from being
        // sign-extended over the bytes above it.
        const uint32_t length = (uint8_t)file[at] << 24 | (uint8_t)file[at + 1] << 16 |
                                (uint8_t)file[at + 2] << 8 | (uint8_t)file[at + 3];
        if (file.compare(at + 4, 4, type) == 0)
            return at;
        at += 12 + length;
    }
    // A type that is not in the file is a mistake in the case itself, so there is no offset to
    // give back.
    abort();
}

// The file with the last byte of the CRC of its first chunk of `type` changed.
std::string bad_crc(std::string file, const char *type)
{
    const size_t at = chunk_at(file, type);
    const uint32_t length = (uint8_t)file[at] << 24 | (uint8_t)file[at + 1] << 16 |
                            (uint8_t)file[at + 2] << 8 | (uint8_t)file[at + 3];
    // The CRC follows 8 bytes of length and type and the data: for IHDR at 8 the last CRC byte is
    // 8 + 8 + 13 + 3 = 32. The exclusive or with a non-zero value always changes it, and the
    // chunk's length and data stay as they were.
    file[at + 8 + length + 3] ^= 0x5A;
    return file;
}

// The file with byte `index` of its IHDR's data set to `value`, and the CRC to match.
std::string with_ihdr_byte(const std::string &file, int index, char value)
{
    // IHDR's data lies at a fixed place: 8 bytes of signature, 4 of length and 4 of type put it at
    // 16, and its 13 bytes and the CRC end at 33. Rebuilding the chunk gives it a matching CRC, so
    // the changed value is the one thing wrong with it.
    std::string data = file.substr(16, 13);
    data[index] = value;
    return file.substr(0, 8) + png_chunk("IHDR", data) + file.substr(33);
}

// The file with `chunks` put in before its first pixel chunk.
std::string before_pixels(std::string file, const std::string &chunks)
{
    return file.insert(chunk_at(file, "IDAT"), chunks);
}

// An RGBA file of 6x5 whose pixel chunks are made of its filtered rows
// (random bytes, each row's filter type 1) by `make`.
std::string rgba_with(const std::function<std::string(const std::string &rows)> &make)
{
    std::string rows;
    std::mt19937 random(3);
    for (int y = 0; y < 5; ++y) {
        // Filter type 1 adds the pixel to the left modulo 256, so random bytes after it always
        // make a valid row. The result is 5 rows of 1 + 24 bytes, 125 in all.
        rows += '\1';
        for (int x = 0; x < 6 * 4; ++x)
            rows += (char)random();
    }
    // `make` returns whole chunks, not bare data, so a case can split, cut or spoil the stream and
    // still have the CRC right.
    return pictures::png_rgba(6, 5, "", make(rows));
}

// A zlib stream of `bytes` whose header asks for a window of 2^bits bytes.
std::string zlib_window(const std::string &bytes, int bits)
{
    z_stream stream = {};
    if (deflateInit2(&stream, 9, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        abort();
    // With room for the worst case, a single call with Z_FINISH must reach the end of the stream;
    // anything else aborts.
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = (Bytef *)bytes.data();
    stream.avail_in = bytes.size();
    stream.next_out = (Bytef *)&out[0];
    stream.avail_out = out.size();
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        abort();
    // Cuts off the unused zeros, which would otherwise follow the stream inside the pixel chunk.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

class PlainPng : public ::testing::Test {
  protected:
    void SetUp() override
    {
        sandbox::start_display();
    }
};

// The ends that `walk_of` tells apart: a picture made by the pass, a file handed on to SDL_image,
// and a file given to neither.
enum Outcome { DECODED, TO_LIBRARY, REFUSED };

// What the check's pass makes of the file, bounded as an icon or not.
Outcome walk_of(const std::string &path, int bounded)
{
    FILE *file = fopen(path.c_str(), "rb");
    ImageHeader header;
    if (!file || !image_read_header(file, &header))
        abort();
    SDL_Surface *picture = NULL;
    // The largest value there is, so a bounded walk runs with its work counted but no file here
    // runs out of it. Passing NULL instead makes the walk unbounded.
    size_t work = (size_t)-1;
    const ImageWalk walk = image_check_and_decode(file, &header, bounded ? &work : NULL, &picture);
    // Has to be read before the file is closed.
    const bool atStart = ftell(file) == 0;
    fclose(file);
    SDL_FreeSurface(picture);
    // Two rules hold for each file: there is a picture exactly when the walk says it decoded one,
    // and a file left to the decoder is back at its start, since the decoder has to read it from
    // there.
    if ((walk == IMAGE_DECODED) != (picture != NULL) || (walk == IMAGE_TO_DECODER && !atStart))
        ADD_FAILURE() << "a walk's picture or place in the file is wrong";
    return walk == IMAGE_DECODED ? DECODED : walk == IMAGE_TO_DECODER ? TO_LIBRARY : REFUSED;
}

TEST_F(PlainPng, DecodesAsSdlImageAndLeavesTheRestToIt)
{
    struct Case {
        const char *name;
        std::string bytes;
        // What a bounded walk gives. An unbounded one is expected to agree, except that a refused
        // file goes to the library.
        Outcome outcome;
    };
    // The sound file that many cases alter by one chunk or byte, so that their outcome can be put
    // down to that change.
    const std::string rgb = written(13, 7, 8, PNG_COLOR_TYPE_RGB);
    // description, the file, what the check's pass makes of it
    const Case cases[] = {
        {"the launcher's icon", sandbox::read_whole_file("icon.img"), DECODED},
        {"the launcher's warning picture", sandbox::read_whole_file("warning.img"), DECODED},
        {"RGB of 32x32, rows unfiltered",
         written(32, 32, 8, PNG_COLOR_TYPE_RGB, filter(PNG_FILTER_NONE)), DECODED},
        {"RGB, rows filtered by the left byte",
         written(13, 7, 8, PNG_COLOR_TYPE_RGB, filter(PNG_FILTER_SUB)), DECODED},
        {"RGB, rows filtered by the row above",
         written(13, 7, 8, PNG_COLOR_TYPE_RGB, filter(PNG_FILTER_UP)), DECODED},
        {"RGB, rows filtered by the average",
         written(13, 7, 8, PNG_COLOR_TYPE_RGB, filter(PNG_FILTER_AVG)), DECODED},
        {"RGB, rows filtered by Paeth",
         written(13, 7, 8, PNG_COLOR_TYPE_RGB, filter(PNG_FILTER_PAETH)), DECODED},
        {"RGBA, rows filtered by the average",
         written(9, 6, 8, PNG_COLOR_TYPE_RGB_ALPHA, filter(PNG_FILTER_AVG)), DECODED},
        {"RGBA, rows filtered by Paeth",
         written(9, 6, 8, PNG_COLOR_TYPE_RGB_ALPHA, filter(PNG_FILTER_PAETH)), DECODED},
        {"RGBA of 96x80, filters chosen by the writer",
         written(96, 80, 8, PNG_COLOR_TYPE_RGB_ALPHA, filter(PNG_ALL_FILTERS)), DECODED},
        {"RGB, pixel data stored, not compressed",
         written(13, 7, 8, PNG_COLOR_TYPE_RGB,
                 [](png_structp png, png_infop) { png_set_compression_level(png, 0); }),
         DECODED},
        {"RGB of 320x240 at zlib's smallest memory level: a block every 127 codes",
         written(320, 240, 8, PNG_COLOR_TYPE_RGB,
                 [](png_structp png, png_infop) { png_set_compression_mem_level(png, 1); }),
         DECODED},
        {"RGBA of 320x240 flushed at every row, at the smallest memory level",
         written(320, 240, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 [](png_structp png, png_infop) {
                     png_set_compression_mem_level(png, 1);
                     // Ends the compressed data so far after each row, which adds deflate blocks
                     // without changing a pixel.
                     png_set_flush(png, 1);
                 }),
         DECODED},
        {"RGBA of 320x240, interlaced, flushed at every row of each pass",
         written(
             320, 240, 8, PNG_COLOR_TYPE_RGB_ALPHA,
             [](png_structp png, png_infop) { png_set_flush(png, 1); }, true),
         TO_LIBRARY},
        {"RGB, pixel data in chunks of 40 bytes",
         written(20, 20, 8, PNG_COLOR_TYPE_RGB,
                 [](png_structp png, png_infop) { png_set_compression_buffer_size(png, 40); }),
         DECODED},
        {"RGB with gamma and compressed text ahead of the pixels",
         written(13, 7, 8, PNG_COLOR_TYPE_RGB,
                 [](png_structp png, png_infop info) {
                     png_set_gAMA(png, info, 0.45455);
                     png_text text = {};
                     text.compression = PNG_TEXT_COMPRESSION_zTXt;
                     text.key = (png_charp) "Comment";
                     text.text = (png_charp) "a note, compressed";
                     // libpng copies the key and text here. It has to, as `text` is gone when
                     // png_write_info runs.
                     png_set_text(png, info, &text, 1);
                 }),
         DECODED},
        {"RGB with a colour profile that libpng finds invalid and passes over",
         before_pixels(rgb, png_chunk("iCCP", std::string("profile\0\0", 9) +
                                                  pictures::zlib_of(std::string(200, 'p')))),
         DECODED},
        {"RGB with a private chunk", before_pixels(rgb, png_chunk("prVt", "anything")), DECODED},
        {"RGB with a text chunk whose CRC is wrong, which libpng passes over",
         bad_crc(before_pixels(rgb, png_chunk("tEXt", std::string("k\0v", 3))), "tEXt"), DECODED},
        {"RGBA whose stream ends before a further pixel chunk",
         rgba_with([](const std::string &rows) {
             // The first chunk holds the whole zlib stream; the second has a valid CRC but belongs
             // to no stream. Surplus after the stream still decodes, while surplus rows inside it,
             // further down, go to the library.
             return png_chunk("IDAT", pictures::zlib_of(rows)) + png_chunk("IDAT", "junk");
         }),
         DECODED},
        {"RGBA whose stream's window holds all its rows",
         rgba_with([](const std::string &rows) { return png_chunk("IDAT", zlib_window(rows, 9)); }),
         DECODED},
        {"RGBA whose stream's window is smaller than its rows",
         written(32, 32, 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 [](png_structp png, png_infop) { png_set_compression_window_bits(png, 9); }),
         TO_LIBRARY},
        {"the keyed test picture",
         pictures::bytes_of([](const std::string &file, int,
                               int) { pictures::write_keyed(file, pictures::KEYED_PNG); },
                            0, 0),
         DECODED},
        {"grey, 1 bit", pictures::bytes_of(pictures::write_png_grey, 21, 5), TO_LIBRARY},
        {"grey, 8 bits", written(13, 7, 8, PNG_COLOR_TYPE_GRAY), TO_LIBRARY},
        {"grey and alpha", written(13, 7, 8, PNG_COLOR_TYPE_GRAY_ALPHA), TO_LIBRARY},
        {"palette, 8 bits", written(13, 7, 8, PNG_COLOR_TYPE_PALETTE), TO_LIBRARY},
        {"palette, 4 bits", written(13, 7, 4, PNG_COLOR_TYPE_PALETTE), TO_LIBRARY},
        {"RGB, 16 bits", written(13, 7, 16, PNG_COLOR_TYPE_RGB), TO_LIBRARY},
        {"RGBA, 16 bits", written(13, 7, 16, PNG_COLOR_TYPE_RGB_ALPHA), TO_LIBRARY},
        {"RGBA, interlaced", written(13, 7, 8, PNG_COLOR_TYPE_RGB_ALPHA, {}, true), TO_LIBRARY},
        {"RGB with a transparent colour",
         written(13, 7, 8, PNG_COLOR_TYPE_RGB,
                 [](png_structp png, png_infop info) {
                     // The fields are index, red, green, blue and grey, so this is magenta.
                     png_color_16 colour = {0, 255, 0, 255, 0};
                     png_set_tRNS(png, info, NULL, 0, &colour);
                 }),
         TO_LIBRARY},
        {"RGB with a suggested palette", before_pixels(rgb, png_chunk("PLTE", "\1\2\3")),
         TO_LIBRARY},
        {"RGB with an empty palette, which libpng refuses",
         before_pixels(rgb, png_chunk("PLTE", "")), TO_LIBRARY},
        {"RGB with an unknown critical chunk", before_pixels(rgb, png_chunk("CRIT", "x")),
         TO_LIBRARY},
        {"RGB with a chunk of an invalid name", before_pixels(rgb, png_chunk("a1b2", "x")),
         TO_LIBRARY},
        {"RGB whose IHDR's CRC is wrong", bad_crc(rgb, "IHDR"), TO_LIBRARY},
        {"RGB whose pixel chunk's CRC is wrong", bad_crc(rgb, "IDAT"), TO_LIBRARY},
        {"RGB of an unknown compression method", with_ihdr_byte(rgb, 10, 1), TO_LIBRARY},
        {"RGB of an unknown filter method", with_ihdr_byte(rgb, 11, 1), TO_LIBRARY},
        {"RGBA with a row of filter type 5", rgba_with([](std::string rows) {
             // Each row takes 25 bytes, so index 50 is the filter byte of the third row. PNG
             // defines types 0 to 4.
             rows[2 * (1 + 6 * 4)] = 5;
             return png_chunk("IDAT", pictures::zlib_of(rows));
         }),
         TO_LIBRARY},
        {"RGBA whose pixel data lacks its last row", rgba_with([](const std::string &rows) {
             // Drops 25 of the 125 bytes before compressing, so the stream itself is whole and
             // correct but too short for the picture.
             return png_chunk("IDAT", pictures::zlib_of(rows.substr(0, rows.size() - (1 + 6 * 4))));
         }),
         TO_LIBRARY},
        {"RGBA whose pixel data runs on past its rows", rgba_with([](const std::string &rows) {
             return png_chunk("IDAT", pictures::zlib_of(rows + "\1\2\3"));
         }),
         TO_LIBRARY},
        {"RGBA whose stream lacks its end", rgba_with([](const std::string &rows) {
             // The last four bytes of a zlib stream are its Adler-32, so the rows are all there
             // and just the check value is cut.
             const std::string stream = pictures::zlib_of(rows);
             return png_chunk("IDAT", stream.substr(0, stream.size() - 4));
         }),
         TO_LIBRARY},
        {"RGBA whose stream's check value is wrong", rgba_with([](const std::string &rows) {
             std::string stream = pictures::zlib_of(rows);
             // Changes one bit of the Adler-32. The rows inflate in full and the chunk's CRC is
             // right, so the fault shows at the very end of the stream. This is the one case that
             // a bounded walk refuses.
             stream[stream.size() - 1] ^= 1;
             return png_chunk("IDAT", stream);
         }),
         REFUSED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::write_file("/icons/p.img", c.bytes);
        const std::string path = sandbox::path("/icons/p.img");
        EXPECT_EQ(c.outcome, walk_of(path, 1));
        // The launcher's own pictures are never refused for their work.
        EXPECT_EQ(c.outcome == DECODED ? DECODED : TO_LIBRARY, walk_of(path, 0));

        // Just wide and high enough for the largest cases, 320x240, with bytes and work to spare,
        // so the bounds themselves turn none away.
        ImageBounds bounds = {320, 240, 1u << 30, 1u << 30};
        SDL_Surface *picture = NULL;
        sandbox::stdout_of([&] {
            picture =
                image_try_load_fd(path.c_str(), open(path.c_str(), O_RDONLY), 0xFF00FF, &bounds);
        });
        // The reference is decoded from the same file by the support library, apart from the
        // loader under test. The comparison runs for each outcome, so files handed on or refused
        // must also end as they do there.
        SDL_Surface *expected = library_png::decode(path, true);
        EXPECT_EQ("", library_png::difference(picture, expected));
        // Agreeing that there is no picture is not enough for a file that the pass is meant to
        // decode.
        EXPECT_TRUE(c.outcome != DECODED || picture != NULL);
        SDL_FreeSurface(picture);
        SDL_FreeSurface(expected);
    }
}

} // namespace
