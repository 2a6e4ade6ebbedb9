// Test support: picture files written with libpng, libjpeg, SDL and by hand.
#include "support/pictures.h"

#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include <SDL.h>
#include <jpeglib.h>
#include <png.h>

#include "support/sandbox.h"

namespace pictures {

void write_png(const std::string &file, int width, int height, PngKind kind)
{
    FILE *out = fopen(file.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    if (!out || !png || !info || setjmp(png_jmpbuf(png)))
        abort();
    png_init_io(png, out);
    const bool grey = kind == PNG_GREY_1BIT;
    png_set_IHDR(png, info, width, height, grey ? 1 : 8,
                 grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(grey ? (width + 7) / 8 : (size_t)width * 4, 0);
    for (size_t i = 0; i < row.size(); i += 3)
        row[i] = 0xA5;
    png_write_row(png, row.data());
    std::fill(row.begin(), row.end(), 0);
    for (int y = 1; y < height; ++y)
        png_write_row(png, row.data());
    png_write_end(png, NULL);
    png_destroy_write_struct(&png, &info);
    fclose(out);
}

void write_jpeg(const std::string &file, int width, int height)
{
    FILE *out = fopen(file.c_str(), "wb");
    if (!out)
        abort();
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row((size_t)width * 3, 0x80);
    JSAMPROW rows[1] = {row.data()};
    while (info.next_scanline < info.image_height)
        jpeg_write_scanlines(&info, rows, 1);
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    fclose(out);
}

void write_bmp(const std::string &file, int width, int height, bool topDown)
{
    SDL_Surface *surface =
        SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 24, 0xFF, 0xFF00, 0xFF0000, 0);
    if (!surface || SDL_SaveBMP(surface, file.c_str()) != 0)
        abort();
    SDL_FreeSurface(surface);
    if (!topDown)
        return;
    // Rows stay in place: only the sign of the height matters here.
    FILE *io = fopen(file.c_str(), "r+b");
    int32_t negative = -height;
    unsigned char bytes[4] = {(unsigned char)negative, (unsigned char)(negative >> 8),
                              (unsigned char)(negative >> 16), (unsigned char)(negative >> 24)};
    if (!io || fseek(io, 22, SEEK_SET) != 0 || fwrite(bytes, 1, 4, io) != 4)
        abort();
    fclose(io);
}

namespace {

void put16(std::string &out, int value)
{
    out += (char)(value & 0xFF);
    out += (char)((value >> 8) & 0xFF);
}

} // namespace

std::string gif_bytes(int screenWidth, int screenHeight, int frameWidth, int frameHeight)
{
    std::string out = "GIF89a";
    put16(out, screenWidth);
    put16(out, screenHeight);
    // A global table of two colours, then a comment extension to step over.
    out += std::string("\x80\x00\x00", 3);
    out += std::string("\x00\x00\x00\xff\xff\xff", 6);
    out += std::string("\x21\xfe\x03hey\x00", 7);
    out += '\x2c';
    put16(out, 0);
    put16(out, 0);
    put16(out, frameWidth);
    put16(out, frameHeight);
    out += '\x00';
    // LZW: minimum code size 2, then clear, pixel 0, end.
    out += std::string("\x02\x02\x44\x01\x00\x3b", 6);
    return out;
}

std::string pnm_text(int width, int height)
{
    std::string out = "P3\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    out.reserve(out.size() + (size_t)width * height * 12);
    for (int i = 0; i < width * height; ++i)
        out += i % 2 ? "255 000 255\n" : "012 034 056\n";
    return out;
}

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
    const std::string file = sandbox::path("/made.img");
    write(file, width, height);
    return sandbox::read_whole_file(file);
}

} // namespace pictures
