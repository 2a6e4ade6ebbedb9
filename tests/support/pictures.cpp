// Test support: picture files written with libpng, libjpeg, SDL and by hand.
#include "support/pictures.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include <SDL.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "support/sandbox.h"

namespace pictures {

namespace {

// Appends the lowest `bytes` bytes of value, lowest first: 0x0102 in 2 bytes becomes 02 01. Higher
// bytes are dropped silently.
void put_le(std::string &out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += (char)((value >> (8 * i)) & 0xFF);
}

// Always four bytes, highest first, as the PNG and XCF builders below need: 13 becomes 00 00 00
// 0D.
void put_be(std::string &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += (char)((value >> shift) & 0xFF);
}

// A compressor writing to `out` with libjpeg's defaults for RGB or grey.
void begin_jpeg(jpeg_compress_struct *info, jpeg_error_mgr *error, FILE *out, int width, int height,
                J_COLOR_SPACE space)
{
    // The error manager has to be in place before jpeg_create_compress, which can already report
    // an error. info keeps the pointer, so the caller's error object must live as long as info.
    // libjpeg's standard handler ends the process on a fatal error, which is why no caller checks
    // for one.
    info->err = jpeg_std_error(error);
    jpeg_create_compress(info);
    jpeg_stdio_dest(info, out);
    info->image_width = width;
    info->image_height = height;
    info->input_components = space == JCS_RGB ? 3 : 1;
    info->in_color_space = space;
    // The defaults depend on in_color_space, so this comes after it. Callers make their own
    // changes after this call and before jpeg_start_compress; calling it again would undo them.
    jpeg_set_defaults(info);
}

// rgb: rows of width * 3 bytes. exact: full quality, stored as RGB.
void write_rgb_jpeg(FILE *out, int width, int height, const unsigned char *rgb, bool exact)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    begin_jpeg(&info, &error, out, width, height, JCS_RGB);
    if (exact) {
        // This also leaves all three components at full resolution, where the default YCbCr halves
        // the colour components.
        jpeg_set_colorspace(&info, JCS_RGB);
        jpeg_set_quality(&info, 100, TRUE);
    }
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter of its own.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = (JSAMPROW)&rgb[(size_t)info.next_scanline * width * 3];
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
}

} // namespace

void write_png(const std::string &file, int width, int height, PngKind kind)
{
    FILE *out = fopen(file.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    // A later libpng error jumps back to this setjmp, which then returns non-zero and ends in
    // abort. The NULL tests stand before it because png_jmpbuf needs a valid png.
    if (!out || !png || !info || setjmp(png_jmpbuf(png)))
        abort();
    png_init_io(png, out);
    const bool grey = kind == PNG_GREY_1BIT || kind == PNG_GREY_1BIT_INTERLACED;
    const bool interlaced = kind == PNG_GREY_1BIT_INTERLACED || kind == PNG_RGBA_INTERLACED;
    png_set_IHDR(png, info, width, height, grey ? 1 : 8,
                 grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB_ALPHA,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One-bit grey packs eight pixels in a byte, rounded up: width 10 takes 2 bytes, while as RGBA
    // it takes 40.
    std::vector<png_byte> row(grey ? (width + 7) / 8 : (size_t)width * 4, 0);
    // Every third byte is set, and this row is used only as the top one; the rows below are all
    // zero.
    for (size_t i = 0; i < row.size(); i += 3)
        row[i] = 0xA5;
    // Each pass of an interlaced picture is written as rows of the whole width.
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    const std::vector<png_byte> zeros(row.size(), 0);
    // For Adam7 there are 7 passes, and each must be given the same full set of rows: libpng picks
    // out the pixels that belong to the pass.
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y)
            png_write_row(png, y == 0 ? row.data() : zeros.data());
    png_write_end(png, NULL);
    png_destroy_write_struct(&png, &info);
    fclose(out);
}

void write_jpeg(const std::string &file, int width, int height)
{
    FILE *out = fopen(file.c_str(), "wb");
    if (!out)
        abort();
    // The temporary vector lives until the end of this whole statement, so its data stays valid
    // throughout the call. Every sample is 0x80, a flat grey.
    write_rgb_jpeg(out, width, height,
                   std::vector<unsigned char>((size_t)width * height * 3, 0x80).data(), false);
    fclose(out);
}

void write_jpeg_progressive(const std::string &file, int width, int height)
{
    FILE *out = fopen(file.c_str(), "wb");
    if (!out)
        abort();
    std::vector<unsigned char> rgb((size_t)width * height * 3);
    // Noise leaves few zero coefficients, so the scans carry real data. Nothing here seeds rand,
    // so the bytes depend on the calls made before in the same process.
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = (unsigned char)(rand() >> 7);
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    begin_jpeg(&info, &error, out, width, height, JCS_RGB);
    // Replaces the single default scan with libjpeg's usual progressive script. It needs the
    // colour space from begin_jpeg and must come before jpeg_start_compress.
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = &rgb[(size_t)info.next_scanline * width * 3];
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    fclose(out);
}

void write_bmp(const std::string &file, int width, int height, bool topDown)
{
    // SDL clears a new surface, so the picture is black all over and looks the same whichever way
    // its rows are read.
    SDL_Surface *surface =
        SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 24, 0xFF, 0xFF00, 0xFF0000, 0);
    if (!surface || SDL_SaveBMP(surface, file.c_str()) != 0)
        abort();
    SDL_FreeSurface(surface);
    if (!topDown)
        return;
    // Rows stay in place: only the sign of the height matters here.
    FILE *io = fopen(file.c_str(), "r+b");
    // The height lies at offset 22: 14 bytes of file header, then the info header's size and
    // width, 4 bytes each. A negative height marks rows stored top down: 240 becomes -240, written
    // as 10 FF FF FF.
    int32_t negative = -height;
    unsigned char bytes[4] = {(unsigned char)negative, (unsigned char)(negative >> 8),
                              (unsigned char)(negative >> 16), (unsigned char)(negative >> 24)};
    if (!io || fseek(io, 22, SEEK_SET) != 0 || fwrite(bytes, 1, 4, io) != 4)
        abort();
    fclose(io);
}

void write_keyed(const std::string &file, KeyedFormat format)
{
    const int width = 16;
    const int height = 8;
    std::vector<unsigned char> rgb((size_t)width * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The left half is magenta, the colour key 0xFF00FF, and the right half green. At 16x8
            // each half is exactly one 8x8 JPEG block, so no block mixes the two colours.
            unsigned char *pixel = &rgb[((size_t)y * width + x) * 3];
            pixel[0] = pixel[2] = x < width / 2 ? 0xFF : 0;
            pixel[1] = x < width / 2 ? 0 : 0xFF;
        }
    if (format == KEYED_BMP) {
        // The surface borrows the pixels of rgb without copying them, so rgb must outlive it;
        // SDL_FreeSurface leaves them alone. The masks put red in the lowest byte, which matches
        // the R, G, B order in memory on a little-endian machine.
        SDL_Surface *surface = SDL_CreateRGBSurfaceFrom(rgb.data(), width, height, 24, width * 3,
                                                        0xFF, 0xFF00, 0xFF0000, 0);
        if (!surface || SDL_SaveBMP(surface, file.c_str()) != 0)
            abort();
        SDL_FreeSurface(surface);
        return;
    }
    FILE *out = fopen(file.c_str(), "wb");
    if (!out)
        abort();
    if (format == KEYED_PNG) {
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
        png_infop info = png_create_info_struct(png);
        if (!png || !info || setjmp(png_jmpbuf(png)))
            abort();
        png_init_io(png, out);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y)
            png_write_row(png, &rgb[(size_t)y * width * 3]);
        png_write_end(png, NULL);
        png_destroy_write_struct(&png, &info);
    } else {
        // Full quality, stored as RGB: flat 8x8 blocks come back exact, where
        // the usual YCbCr would turn the key into a near magenta.
        write_rgb_jpeg(out, width, height, rgb.data(), true);
    }
    fclose(out);
}

void write_jpeg_scans(const std::string &file, int width, int height, int scans, int comments,
                      bool arithmetic)
{
    FILE *out = fopen(file.c_str(), "wb");
    // Each scan carries one coefficient of an 8x8 block, and a block has 64, so more scans would
    // have nothing to name.
    if (!out || scans < 1 || scans > 64)
        abort();
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    begin_jpeg(&info, &error, out, width, height, JCS_GRAYSCALE);
    // info.scan_info only points into this vector, so it must stay unchanged until the compression
    // is finished.
    std::vector<jpeg_scan_info> script(scans);
    // Scan i sends coefficient i alone: 3 scans send the DC value, then AC coefficients 1 and 2,
    // and the rest are never sent. Even a single scan is progressive, since it stops at
    // coefficient 0 instead of 63.
    for (int i = 0; i < scans; ++i) {
        // component count, components, first and last coefficient, Ah, Al
        script[i] = jpeg_scan_info{1, {0, 0, 0, 0}, i, i, 0, 0};
    }
    info.scan_info = script.data();
    info.num_scans = scans;
    info.arith_code = arithmetic;
    jpeg_start_compress(&info, TRUE);
    // libjpeg takes extra markers only between jpeg_start_compress and the first row. Each comment
    // adds 8 bytes: marker, length and the 4 letters.
    for (int i = 0; i < comments; ++i)
        jpeg_write_marker(&info, JPEG_COM, (const JOCTET *)"note", 4);
    std::vector<JSAMPLE> row((size_t)width);
    // The samples wrap at 256: x = 6 gives 222 and x = 7 gives 259, stored as 3. All rows are the
    // same, so the picture varies only from left to right.
    for (int x = 0; x < width; ++x)
        row[x] = (JSAMPLE)(x * 37);
    JSAMPROW rows[1] = {row.data()};
    while (info.next_scanline < info.image_height)
        jpeg_write_scanlines(&info, rows, 1);
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    fclose(out);
}

std::string png_chunk(const char *type, const std::string &data)
{
    // The checksum covers the type and the data but not the length, so these two are joined first.
    // type must have at least four characters. Empty data still makes a chunk of 12 bytes.
    std::string body = std::string(type, 4) + data;
    uint32_t crc = crc32(0, (const Bytef *)body.data(), body.size());
    std::string chunk;
    put_be(chunk, (uint32_t)data.size());
    chunk += body;
    put_be(chunk, crc);
    return chunk;
}

std::string zlib_of(const std::string &bytes, int level)
{
    // compressBound gives the worst case, so compress2 cannot run out of room; it then sets size
    // to the bytes really used, and the resize below drops the rest.
    uLongf size = compressBound(bytes.size());
    std::string out(size, '\0');
    if (compress2((Bytef *)&out[0], &size, (const Bytef *)bytes.data(), bytes.size(), level) !=
        Z_OK)
        abort();
    out.resize(size);
    return out;
}

std::string png_rows(int width, int height, int depth, bool noise)
{
    // One filter byte, then four samples per pixel: width 16 takes 65 bytes at depth 8 and 129 at
    // depth 16.
    const size_t rowBytes = 1 + 4 * (size_t)width * depth / 8;
    std::string rows((size_t)height * rowBytes, '\0');
    // The fixed seed makes the same noise for the same arguments on every run.
    std::mt19937 random(7);
    // Each row starts with its filter type, 0.
    for (size_t i = 0; noise && i < rows.size(); ++i)
        rows[i] = i % rowBytes ? (char)random() : '\0';
    return rows;
}

// Chunks from `before` go between IHDR and the pixels. pixelChunks, when not empty, is used
// exactly as given, so the caller can split the data or make it disagree with the size in the
// header; otherwise one IDAT of zero pixels that fits the header is made.
std::string png_rgba(int width, int height, const std::string &before,
                     const std::string &pixelChunks, int depth)
{
    std::string ihdr;
    put_be(ihdr, (uint32_t)width);
    put_be(ihdr, (uint32_t)height);
    ihdr += (char)depth;
    // Colour type 6 is RGBA, followed by compression, filter and interlace methods of 0. The
    // explicit length 4 keeps the zero bytes, where a plain literal would end at the first; IHDR
    // comes to its 13 bytes.
    ihdr += std::string("\x06\x00\x00\x00", 4);
    const std::string pixels =
        pixelChunks.empty() ? png_chunk("IDAT", zlib_of(png_rows(width, height, depth, false)))
                            : pixelChunks;
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + before + pixels + png_chunk("IEND", "");
}

namespace {

// Takes two digits at a time and ignores an odd one at the end. std::stoi throws when a pair does
// not start with a hex digit.
std::string from_hex(const char *hex)
{
    std::string out;
    for (; hex[0] && hex[1]; hex += 2)
        out += (char)std::stoi(std::string(hex, 2), nullptr, 16);
    return out;
}

// An XCF whose one property's length steps back onto the property itself.
std::string xcf_looping()
{
    // The length 14 takes in the zero byte that ends the signature.
    std::string out("gimp xcf file\0", 14);
    // Width, height and image type, then a property of type 0x63 with its length. Read as signed,
    // the length is -8, which is just the 8 bytes of the property's own type and length, so
    // skipping it lands on its start again. The 34 bytes so far are then padded to 65.
    for (uint32_t value : {1u, 1u, 0u, 0x63u, 0xFFFFFFF8u})
        put_be(out, value);
    return out + std::string(65 - out.size(), '\0');
}

// An icon directory of 65535 entries, all pointing at one 16x16 bitmap.
std::string ico_of_65535_entries()
{
    const uint32_t count = 65535;
    // The bitmap follows the 6-byte header and all the 16-byte entries: 6 + 16 * 65535 = 1048566.
    const uint32_t bitmapAt = 6 + 16 * count;
    // Header, 16x16 pixels of 4 bytes, and a one-bit mask whose 16 rows are padded to 4 bytes
    // each: 40 + 1024 + 64 = 1128.
    const uint32_t bitmapBytes = 40 + 16 * 16 * 4 + 16 * 4;
    std::string out;
    put_le(out, 0, 2);
    put_le(out, 1, 2);
    // 65535 is the most this 16-bit count can hold.
    put_le(out, count, 2);
    std::string entry;
    // Four single-byte fields in one value: width 16, height 16, and zeros for the colour count
    // and the reserved byte, stored as 10 10 00 00.
    put_le(entry, 16 | 16 << 8, 4);
    // Two 16-bit fields in one value: 1 plane and 32 bits per pixel, stored as 01 00 20 00.
    put_le(entry, 1 | 32 << 16, 4);
    put_le(entry, bitmapBytes, 4);
    put_le(entry, bitmapAt, 4);
    for (uint32_t i = 0; i < count; ++i)
        out += entry;
    // A bitmap header whose height counts the picture and its mask.
    for (uint32_t value : {40u, 16u, 32u})
        put_le(out, value, 4);
    put_le(out, 1 | 32 << 16, 4);
    // 16 bytes of the bitmap are already written; the 1112 zeros cover the rest of its header, the
    // pixels and the mask.
    return out + std::string(bitmapBytes - 16, '\0');
}

} // namespace

std::string pnm_decoy()
{
    // The size depends on what ends a comment. A reader that stops at the carriage return takes
    // 3000 3000 as the size; one that goes on to the newline skips that and takes 16 16. The
    // 27000000 bytes of pixels are enough for the larger reading.
    return "P6\n#\r3000 3000\n16 16\n255\n" + std::string(3000u * 3000 * 3, '\x80');
}

std::string tiff_deflated()
{
    const uint32_t side = 6000;
    std::string strip;
    z_stream stream = {};
    if (deflateInit(&stream, 9) != Z_OK)
        abort();
    std::vector<unsigned char> row(side, 0);
    std::vector<unsigned char> out(64 * 1024);
    // Feeding one zero row 6000 times keeps the 36000000 plain bytes out of memory; only the far
    // smaller compressed strip is collected.
    for (uint32_t y = 0; y < side; ++y) {
        stream.next_in = row.data();
        stream.avail_in = side;
        // Only the last row asks deflate to finish; without that the stream would lack its end.
        const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled buffer may mean that more output is waiting, so deflate is called
        // again until it leaves room. Only the used part of the buffer is appended.
        do {
            stream.next_out = out.data();
            stream.avail_out = out.size();
            deflate(&stream, flush);
            strip.append((const char *)out.data(), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    struct Entry {
        uint16_t tag;
        uint16_t type; // 3: 16-bit, 4: 32-bit
        uint32_t value;
    };
    // File header, entry count, nine entries of 12 bytes and the offset of the next directory: 8 +
    // 2 + 108 + 4 = 122. Adding or removing an entry changes this sum and the count of 9 written
    // below, and entries must stay in ascending tag order.
    const uint32_t stripAt = 8 + 2 + 9 * 12 + 4;
    // width, height, bits, deflate, black is zero, strip, samples, rows, strip bytes
    const Entry entries[] = {{256, 4, side}, {257, 4, side}, {258, 3, 8},
                             {259, 3, 8},    {262, 3, 1},    {273, 4, stripAt},
                             {277, 3, 1},    {278, 4, side}, {279, 4, (uint32_t)strip.size()}};
    std::string bytes("II*\0", 4);
    // The directory starts at offset 8, right after this header.
    put_le(bytes, 8, 4);
    put_le(bytes, 9, 2);
    for (const Entry &entry : entries) {
        put_le(bytes, entry.tag, 2);
        put_le(bytes, entry.type, 2);
        put_le(bytes, 1, 4);
        // A 16-bit value belongs in the first two bytes of the field, and low byte first puts it
        // there: 8 becomes 08 00 00 00.
        put_le(bytes, entry.value, 4);
    }
    // A next offset of 0 ends the list of directories.
    put_le(bytes, 0, 4);
    return bytes + strip;
}

std::vector<UnreadFile> unread_files()
{
    // A truncated XPM: SDL_image reads past its end.
    const std::string xpm = "/* XPM */\n{\n\"4 4 2 1\",\n\"a c #ffffff\",\n\"b c #000000\",\n"
                            "\"abab\",\n\"aba";
    // Every call builds all the files again, among them the 27 MB PNM, so a caller should keep the
    // result instead of calling in a loop.
    return {
        {"GIF with an LZW code size of 0x21: SDL_image spins",
         from_hex("47494638396101000100800000000000ffffff2c000000000100010021212121212121"), 1},
        {"XCF whose property loops back: SDL_image spins", xcf_looping(), 1},
        {"PNM with a 16x16 decoy before 3000x3000", pnm_decoy(), 1},
        {"deflate TIFF of 6000x6000", tiff_deflated(), 1},
        {"truncated XPM: SDL_image crashes", xpm, 1},
        {"32 icon directories of 65535 entries", ico_of_65535_entries(), 32},
    };
}

// This and the three wrappers below fix the format, which leaves the three arguments that bytes_of
// passes to its writer.
void write_png_rgba(const std::string &file, int width, int height)
{
    write_png(file, width, height, PNG_RGBA);
}

void write_png_grey(const std::string &file, int width, int height)
{
    write_png(file, width, height, PNG_GREY_1BIT);
}

void write_bmp_bottom_up(const std::string &file, int width, int height)
{
    write_bmp(file, width, height, false);
}

void write_bmp_top_down(const std::string &file, int width, int height)
{
    write_bmp(file, width, height, true);
}

std::string bytes_of(Writer write, int width, int height)
{
    // Each call overwrites the same sandbox file, so the bytes are returned as a copy and no
    // caller should rely on the file afterwards.
    const std::string file = sandbox::path("/made.img");
    write(file, width, height);
    return sandbox::read_whole_file(file);
}

} // namespace pictures
