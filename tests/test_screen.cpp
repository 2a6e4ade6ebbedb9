// Display start-up, pictures and fonts: their progress lines, fatal ends and
// colour keys.
#include "screen/screen.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <SDL.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "screen/assets.h"
#include "screen/image_header.h"
#include "screen/draw.h"
#include "support/pictures.h"
#include "support/sandbox.h"

namespace {

using ::testing::ExitedWithCode;

// The number of tabs belongs to the message, 3 or 4 in these tests, and the comparisons are exact,
// so a change of padding in the program has to be repeated here.
std::string ok_line(const std::string &message, int tabs)
{
    return message + std::string(tabs, '\t') + "OK\n";
}

std::string error_line(const std::string &message, int tabs)
{
    return message + std::string(tabs, '\t') + "ERROR\n";
}

// The path appears just as the caller gave it, relative or absolute, with no shortening.
std::string load_message(const std::string &path)
{
    return "Loading \"" + path + "\"...";
}

// A regular expression that matches `text` and nothing else.
std::string exactly(const std::string &text)
{
    // A death test looks for its pattern anywhere in the child's output. The two anchors turn that
    // into a match of the whole, so one extra line, such as "returned", fails the test.
    std::string pattern = "^";
    for (char c : text) {
        // Puts a backslash before characters that have a meaning in a regular expression:
        // "font.ttf" becomes "font\.ttf". Tabs and newlines stand for themselves.
        if (std::string(".[]()*+?{}|^$\\").find(c) != std::string::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

// NOTE: a death test matches what its child writes to standard error, so the
// child sends its standard output there; what gtest_main printed goes first.
void stdout_to_stderr()
{
    // The flush has to come before dup2. Text still in the buffer is written to whatever
    // descriptor 1 is at that moment, and afterwards it would land in the output that the test
    // matches.
    fflush(stdout);
    dup2(2, 1);
}

// Registered with atexit in a child that must shut its libraries down before
// it ends; a leftover shows in the output that the death test matches.
void check_sdl_is_down()
{
    // Exit handlers run in the reverse order of their registration. A child registers this before
    // it calls the code under test, so it looks after any handler which that code adds has run.
    if (SDL_WasInit(SDL_INIT_EVERYTHING))
        fputs("SDL still up\n", stderr);
}

void check_sdl_and_truetype_are_down()
{
    check_sdl_is_down();
    if (TTF_WasInit())
        fputs("TrueType still up\n", stderr);
}

class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // In this style the child is a fresh run of the test program that goes through the test
        // again up to its EXPECT_EXIT. SetUp, and the locals made before the death test, therefore
        // happen in the child too.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        sandbox::start_display();
    }
};

// --- Display start-up (each in a fresh process) ---

TEST(DisplayStartTest, NormalStartWritesItsLinesInOrder)
{
    // There is no fixture here, so the style is set by hand and no display is started beforehand:
    // start-up itself is what is tested.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child checks what the parent cannot see, the display's shape, the hidden cursor and the
    // menu font, and reports it as exit code 0 or 2. The parent checks the code and the five
    // lines, in order. The flush makes sure the lines are out before the child ends.
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            SDL_Surface *display = screen_init_display(320, 240, 16);
            font_open_menu_font();
            screen_open_joystick(0);
            fflush(stdout);
            bool shaped = display && display->w == 320 && display->h == 240 &&
                          display->format->BitsPerPixel == 16;
            bool hidden = SDL_ShowCursor(SDL_QUERY) == SDL_DISABLE;
            sandbox::end_child(shaped && hidden && menuFont ? 0 : 2);
        },
        ExitedWithCode(0),
        exactly(ok_line("Initializating SDL...", 4) + ok_line("Setting video mode...", 4) +
                ok_line("Initialize TrueType API...", 3) + ok_line(load_message("font.ttf"), 4) +
                ok_line("Opening joystick device...", 3)));
}

// The first ERROR line alone does not end the process: a second one for the video mode follows,
// and then exit code 1. Should the call return, "returned" and exit code 0 both fail the test.
TEST(DisplayStartTest, MissingVideoDriverEndsAfterTheVideoModeLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
            stdout_to_stderr();
            atexit(check_sdl_is_down);
            screen_init_display(320, 240, 16);
            puts("returned");
            exit(0);
        },
        ExitedWithCode(1),
        exactly(error_line("Initializating SDL...", 4) + error_line("Setting video mode...", 4)));
}

TEST_F(ScreenTest, JoystickLineEndsInOkWithoutAJoystick)
{
    // The line says OK for the first index and for one far out of range, so it tells nothing about
    // whether a joystick was opened.
    const int indices[] = {0, 99};
    for (int index : indices) {
        SCOPED_TRACE(index);
        EXPECT_EQ(ok_line("Opening joystick device...", 3),
                  sandbox::stdout_of([&] { screen_open_joystick(index); }));
    }
}

// --- Pictures ---

TEST_F(ScreenTest, PicturesLoadWithTheCallersColourKey)
{
    struct Case {
        const char *path;
        // Compared with the surface's key unmasked, so the background's 0xFFFFFFFF has to arrive
        // with its top byte, although a colour fills just the lower 24 bits.
        uint32_t key;
        const char *signature;
    };
    // The background is a BMP in the display's format, the keyed pictures PNG
    // files, whatever the ending. path, key, first bytes
    const Case cases[] = {
        {"background.img", 0xFFFFFFFF, "BM"},
        {"icon.img", 0xFF00FF, "\x89PNG"},
        {"warning.img", 0xFF00FF, "\x89PNG"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        FILE *file = fopen(c.path, "rb");
        ASSERT_TRUE(file != NULL);
        char signature[4] = {0};
        // Reads one item of four bytes, so the result is 1 only if all four were there.
        ASSERT_EQ(1u, fread(signature, 4, 1, file));
        fclose(file);
        // `signature` has no terminating zero, so its length is taken from the expected text: two
        // bytes for "BM", four for the PNG.
        ASSERT_EQ(std::string(c.signature), std::string(signature, strlen(c.signature)));

        SDL_Surface *picture = NULL;
        EXPECT_EQ(ok_line(load_message(c.path), 4),
                  sandbox::stdout_of([&] { picture = image_load(c.path, c.key); }));
        ASSERT_TRUE(picture != NULL);
        EXPECT_TRUE(picture->flags & SDL_SRCCOLORKEY);
        // SDL sets this flag when run-length encoding is asked for along with the key. The flag
        // for a surface already encoded comes later, with the first blit.
        EXPECT_TRUE(picture->flags & SDL_RLEACCELOK);
        EXPECT_EQ(c.key, picture->format->colorkey);
        SDL_FreeSurface(picture);
    }
}

TEST_F(ScreenTest, KeyedMagentaOfEachFormatStaysTransparent)
{
    struct Case {
        const char *name;
        pictures::KeyedFormat format;
    };
    const Case cases[] = {
        {"PNG", pictures::KEYED_PNG},
        {"JPEG", pictures::KEYED_JPEG},
        {"24-bit BMP", pictures::KEYED_BMP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An icon, read with the bounds of the catalogue; named like one.
        const std::string path = sandbox::path("/keyed.img");
        pictures::write_keyed(path, c.format);
        // Room for 1 MiB of pixels, far more than these small pictures need, so the bounds play no
        // part in the result.
        ImageBounds bounds = {320, 240, 1u << 20, 1u << 30};
        SDL_Surface *picture = NULL;
        EXPECT_EQ(ok_line(load_message(path), 4), sandbox::stdout_of([&] {
                      picture = image_try_load_fd(path.c_str(), open(path.c_str(), O_RDONLY),
                                                  0xFF00FF, &bounds);
                  }));
        ASSERT_TRUE(picture != NULL);
        // Each of the three formats has to arrive as 24 bits, without an alpha channel, so that
        // transparency rests on the colour key alone.
        EXPECT_EQ(24, picture->format->BitsPerPixel);
        EXPECT_TRUE(picture->flags & SDL_SRCCOLORKEY);
        EXPECT_EQ(0xFF00FFu, picture->format->colorkey);

        // The fill is a colour that the picture does not contain, so a transparent pixel can be
        // told from a drawn one: blue means that the screen shows through.
        SDL_FillRect(screen, NULL, SDL_MapRGB(screen->format, 0, 0, 255));
        draw_blit_at(screen, picture, 10, 20);
        SDL_FreeSurface(picture);
        // Screen row 23 is the picture's fourth row, as it was drawn at y = 20, and columns 10 to
        // 25 are its 16 pixels, 8 keyed and 8 green. The values must match exactly, for the JPEG
        // as well.
        for (int x = 0; x < 16; ++x) {
            uint8_t r, g, b;
            sandbox::pixel_rgb(screen, 10 + x, 23, &r, &g, &b);
            // The blue background through the magenta half; the green half drawn.
            EXPECT_EQ(x < 8 ? 0 : 255, g) << "column " << x;
            EXPECT_EQ(x < 8 ? 255 : 0, b) << "column " << x;
            EXPECT_EQ(0, r) << "column " << x;
        }
    }
}

// A FIFO or directory in the working directory where a file is expected, as
// a death test's child sees it too; opening the FIFO plainly would wait for ever.
class OddFiles {
  public:
    // In a death test's child both calls find the names already made by the parent and fail, which
    // does no harm, so their results are not looked at.
    OddFiles()
    {
        mkfifo(FIFO, 0600);
        mkdir(DIR, 0700);
    }
    // Runs in the parent when the test ends. A child leaves through exit, which destroys no
    // locals, so it does not take the files away from the paths still to be tried.
    ~OddFiles()
    {
        unlink(FIFO);
        rmdir(DIR);
    }
    static constexpr const char *FIFO = "odd-fifo.img";
    static constexpr const char *DIR = "odd-dir.img";
};

// Loads `bytes` from a file under the root's /icons with bounds of the screen,
// `budget` bytes and `work`; returns the progress line and sets *picture.
std::string try_load(const std::string &bytes, size_t budget, ImageBounds *bounds,
                     SDL_Surface **picture, size_t work = 1u << 30)
{
    // The same file is replaced on each call and the bounds are set afresh, so nothing carries
    // over from one load to the next. `*picture` is overwritten, so the caller frees an earlier
    // one first.
    sandbox::write_file("/icons/p.img", bytes);
    const std::string path = sandbox::path("/icons/p.img");
    *bounds = ImageBounds{320, 240, budget, work};
    return sandbox::stdout_of([&] {
        *picture = image_try_load_fd(path.c_str(), open(path.c_str(), O_RDONLY), 0xFF00FF, bounds);
    });
}

TEST_F(ScreenTest, TryLoadRefusesBadOrOversizedPicturesAndCarriesOn)
{
    const std::string png = sandbox::read_whole_file("icon.img");
    // Makes sure that half of the icon still holds its header: at least 50 bytes, while signature
    // and IHDR end at 33. The truncated case then fails in its later data and not for want of a
    // size.
    ASSERT_GT(png.size(), 100u);
    // PNG, JPEG and BMP are each tried at exactly the bounds and one column or row beyond, which
    // pins the limit as inclusive. Top-down BMPs store a negative height, so theirs has to be
    // judged by its magnitude.
    struct Case {
        const char *name;
        std::string bytes;
        int width; // 0: refused
        int height;
    };
    // description, file bytes, the size it loads at
    const Case cases[] = {
        {"empty", "", 0, 0},
        {"not a picture", "#!/bin/sh\necho hello\n", 0, 0},
        {"truncated PNG", png.substr(0, png.size() / 2), 0, 0},
        {"PNG of the screen", pictures::bytes_of(pictures::write_png_rgba, 320, 240), 320, 240},
        {"PNG one column wider", pictures::bytes_of(pictures::write_png_rgba, 321, 240), 0, 0},
        {"PNG one row taller", pictures::bytes_of(pictures::write_png_rgba, 320, 241), 0, 0},
        {"JPEG of the screen", pictures::bytes_of(pictures::write_jpeg, 320, 240), 320, 240},
        {"JPEG one column wider", pictures::bytes_of(pictures::write_jpeg, 321, 240), 0, 0},
        {"JPEG cut in its header", pictures::bytes_of(pictures::write_jpeg, 8, 8).substr(0, 40), 0,
         0},
        {"BMP of the screen", pictures::bytes_of(pictures::write_bmp_bottom_up, 320, 240), 320,
         240},
        {"BMP one row taller", pictures::bytes_of(pictures::write_bmp_bottom_up, 320, 241), 0, 0},
        {"top-down BMP of the screen", pictures::bytes_of(pictures::write_bmp_top_down, 320, 240),
         320, 240},
        {"top-down BMP one row taller", pictures::bytes_of(pictures::write_bmp_top_down, 320, 241),
         0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImageBounds bounds;
        SDL_Surface *picture = NULL;
        const std::string line = try_load(c.bytes, 1u << 30, &bounds, &picture);
        const std::string message = load_message(sandbox::path("/icons/p.img"));
        if (c.width) {
            EXPECT_EQ(ok_line(message, 4), line);
            ASSERT_TRUE(picture != NULL);
            EXPECT_EQ(c.width, picture->w);
            EXPECT_EQ(c.height, picture->h);
            EXPECT_EQ(0xFF00FFu, picture->format->colorkey);
            // A load is charged for the surface it returns, padding included: a pitch of 1280 over
            // 240 rows takes 307200 bytes, leaving 1073434624 of 2^30.
            EXPECT_EQ((1u << 30) - (size_t)picture->pitch * picture->h, bounds.bytesLeft);
            SDL_FreeSurface(picture);
        } else {
            EXPECT_EQ(error_line(message, 4), line);
            EXPECT_TRUE(picture == NULL);
            // A refused picture gives back, or never takes, its share of the byte budget, so later
            // pictures can still use it.
            EXPECT_EQ(1u << 30, bounds.bytesLeft);
        }
    }
}

// What the checks make of a file: its format and size; "refused" when its
// header is not read, "too costly" when its structure is refused.
std::string header_of(const std::string &bytes)
{
    sandbox::write_file("/header.img", bytes);
    FILE *file = fopen(sandbox::path("/header.img").c_str(), "rb");
    if (!file)
        return "unopened";
    ImageHeader header;
    // Indexed by `header.format`, so the order has to be that of the format values in
    // image_header.h.
    const char *formats[] = {"PNG", "JPEG", "BMP"};
    std::string result = "refused";
    // Reading the header has to leave the file at its start, since the work check begins from
    // there. If it does not, the check is skipped and the result stays "refused".
    if (image_read_header(file, &header) && ftell(file) == 0)
        result = image_check_work(file, &header)
                     ? std::string(formats[header.format]) + " " + std::to_string(header.width) +
                           "x" + std::to_string(header.height)
                     : "too costly";
    // Looked at once more after whichever of the two ran last. The added words match no expected
    // result, so a wrong position fails the case even if format and size are right.
    if (ftell(file) != 0)
        result += ", not left at its start";
    fclose(file);
    return result;
}

TEST_F(ScreenTest, HeaderTellsFormatAndSizeOfPngJpegAndBmpOnly)
{
    // Sizes beyond the screen, such as 70000x3 and 321x240, are reported as they stand: reading a
    // header applies no bounds, which belong to the load.
    struct Case {
        const char *name;
        std::string bytes;
        const char *header;
    };
    const std::string bmp = pictures::bytes_of(pictures::write_bmp_top_down, 7, 5);
    // Interlacing adds a filter byte and a part-filled byte to each row of each pass.
    auto interlaced = [](pictures::PngKind kind, int width, int height) {
        // Written to a file and read back because the picture writer takes a path. The name is
        // used again by each call, so the bytes are copied out at once.
        const std::string file = sandbox::path("/made.img");
        pictures::write_png(file, width, height, kind);
        return sandbox::read_whole_file(file);
    };
    std::string jpegWithoutHeight = pictures::bytes_of(pictures::write_jpeg, 9, 4);
    // FF C0 marks the start of a baseline JPEG frame. Two bytes of length and one of precision
    // follow the marker, so the height is at offsets 5 and 6.
    const size_t frame = jpegWithoutHeight.find("\xff\xc0");
    ASSERT_NE(std::string::npos, frame);
    // A height of 0 means in JPEG that the number of rows is given after the first scan, too late
    // for a reader of headers.
    jpegWithoutHeight[frame + 5] = jpegWithoutHeight[frame + 6] = '\0';
    // description, the file, its header as read
    const Case cases[] = {
        {"PNG", pictures::bytes_of(pictures::write_png_rgba, 70000, 3), "PNG 70000x3"},
        {"interlaced PNG", interlaced(pictures::PNG_RGBA_INTERLACED, 9, 1), "PNG 9x1"},
        {"interlaced 1-bit PNG", interlaced(pictures::PNG_GREY_1BIT_INTERLACED, 8, 1), "PNG 8x1"},
        {"JPEG", pictures::bytes_of(pictures::write_jpeg, 9, 4), "JPEG 9x4"},
        {"top-down BMP", bmp, "BMP 7x5"},
        {"BMP with the old 12-byte header",
         std::string("BM\0\0\0\0\0\0\0\0\0\0\0\0\x0c\0\0\0\x41\x01\xf0\0\x01\0\x18\0", 26),
         "BMP 321x240"},
        {"PNG cut before its size",
         pictures::bytes_of(pictures::write_png_rgba, 1, 1).substr(0, 20), "refused"},
        {"JPEG cut in its header", pictures::bytes_of(pictures::write_jpeg, 8, 8).substr(0, 40),
         "refused"},
        {"JPEG whose height comes after its scan", jpegWithoutHeight, "refused"},
        {"BMP cut in its header", bmp.substr(0, 40), "refused"},
        {"a PNG's first bytes before a GIF", "\x89PNG\r\n\x1a\nGIF89a", "refused"},
        {"GIF", "GIF89a\x01\x00\x01\x00\x80\x00\x00", "refused"},
        {"XPM", "/* XPM */\n", "refused"},
        {"empty", "", "refused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.header, header_of(c.bytes));
    }
    // Files in formats beyond the three, supplied with labels by the support code; all have to be
    // turned down at the header.
    for (const pictures::UnreadFile &file : pictures::unread_files()) {
        SCOPED_TRACE(file.label);
        EXPECT_EQ("refused", header_of(file.bytes));
    }
}

// A zlib stream of the `count` rows of `rows`, flushed (Z_SYNC_FLUSH or
// Z_FULL_FLUSH) every `every` rows: two deflate blocks end at each flush.
std::string flushed_rows(const std::string &rows, int count, int every, int flush = Z_SYNC_FLUSH)
{
    z_stream stream = {};
    if (deflateInit(&stream, 9) != Z_OK)
        abort();
    // deflateBound does not count flushes, and each adds a few bytes of its own, so there are 16
    // more for each row.
    std::string out(deflateBound(&stream, rows.size()) + 16 * count, '\0');
    stream.next_out = (Bytef *)&out[0];
    stream.avail_out = out.size();
    // `count` has to divide the data evenly, or the remainder is left out. It need not be the
    // picture's height: 240 rows of 1281 bytes are 307440, which as 19215 pieces gives 16 bytes
    // each, a flush at every 16 bytes.
    const size_t rowBytes = rows.size() / count;
    for (int y = 0; y < count; ++y) {
        stream.next_in = (Bytef *)&rows[y * rowBytes];
        stream.avail_in = rowBytes;
        // The last row always finishes the stream, even where a flush would be due. With `every`
        // at 4, rows 4, 8 and so on up to 236 flush, and row 240 finishes. A full flush also drops
        // the history, so later rows cannot refer back to earlier ones.
        deflate(&stream, y + 1 == count ? Z_FINISH : (y + 1) % every ? Z_NO_FLUSH : flush);
    }
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A zlib stream of `bytes` after `padding` bytes of empty deflate blocks,
// which yield nothing.
std::string empty_blocks_then(const std::string &bytes, size_t padding)
{
    z_stream stream = {};
    // Negative window bits give raw deflate without header or check value, since both are put
    // around the padding and the body by hand below.
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        abort();
    std::string body(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = (Bytef *)bytes.data();
    stream.avail_in = bytes.size();
    stream.next_out = (Bytef *)&body[0];
    stream.avail_out = body.size();
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        abort();
    body.resize(stream.total_out);
    deflateEnd(&stream);
    // Four empty blocks of fixed codes (not last, type 01, end of block) are
    // 40 bits: five bytes, after which the real blocks start on a byte.
    std::string out("\x78\x9c", 2);
    // Rounds down to whole groups of five bytes: 1000 bytes are 200 groups or 800 empty blocks,
    // and 2000 bytes are 1600 blocks. The explicit length keeps the zero byte at the end of each
    // group.
    for (size_t i = 0; i < padding / 5; ++i)
        out += std::string("\x02\x08\x20\x80\x00", 5);
    // Covers `bytes` alone, as the empty blocks yield nothing. The stream is therefore entirely
    // valid, and a refusal can come only from its cost.
    const uint32_t adler = adler32(1, (const Bytef *)bytes.data(), bytes.size());
    out += body;
    // zlib stores the check value with its highest byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
        out += (char)((adler >> shift) & 0xFF);
    return out;
}

// A file that asks its decoder for far more work than an honest picture of
// its size is refused; the honest pictures nearest to it are not.
TEST_F(ScreenTest, HeaderRefusesFilesThatCostFarMoreThanTheirSize)
{
    using pictures::png_chunk;
    using pictures::png_rgba;
    using pictures::zlib_of;
    const std::string rows = pictures::png_rows(32, 32, 8, false);
    const std::string screenRows = pictures::png_rows(320, 240, 8, false);
    // The start that iCCP and zTXt chunks share: a one-letter name, its terminating zero, and 0
    // for the compression method. The length is given because the text holds zeros.
    const std::string keyword("k\0\0", 3);
    // n text chunks or n empty pixel chunks
    auto texts = [&](int n) {
        std::string chunks;
        for (int i = 0; i < n; ++i)
            chunks += png_chunk("tEXt", std::string("k\0v", 3));
        return chunks;
    };
    auto emptyPixelChunks = [&](int n) {
        // The first chunk carries the complete stream, so the empty ones add to the number of
        // chunks and nothing to the pixels.
        std::string chunks = png_chunk("IDAT", zlib_of(rows));
        for (int i = 0; i < n; ++i)
            chunks += png_chunk("IDAT", "");
        return chunks;
    };
    auto jpeg = [](int scans, int comments, bool arithmetic = false) {
        const std::string file = sandbox::path("/made.img");
        pictures::write_jpeg_scans(file, 64, 64, scans, comments, arithmetic);
        return sandbox::read_whole_file(file);
    };
    // Overwrites one 32-bit little-endian field of a sound 8-bit BMP. In the file, offset 14 is
    // the header's size, 30 the compression and 46 the number of palette colours. The same value
    // as before, as in the plain case, leaves the picture readable.
    auto bmp8 = [](uint32_t offset, uint32_t value) {
        const std::string file = sandbox::path("/made.img");
        SDL_Surface *surface = SDL_CreateRGBSurface(SDL_SWSURFACE, 8, 8, 8, 0, 0, 0, 0);
        if (!surface || SDL_SaveBMP(surface, file.c_str()) != 0)
            abort();
        SDL_FreeSurface(surface);
        std::string bytes = sandbox::read_whole_file(file);
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = (char)(value >> (8 * i));
        return bytes;
    };
    // Many cases come in pairs on either side of a limit: 254 and 255 extra chunks, 64 KiB of
    // inflated profile and one byte more, 32 and 33 scans. Moving a limit means moving both. Two
    // texts of 40 KiB are refused though one alone is below 64 KiB, so inflated metadata is
    // counted together.
    struct Case {
        const char *name;
        std::string bytes;
        const char *result;
    };
    const char *const COSTLY = "too costly";
    // description, the file, what the checks make of it
    const Case cases[] = {
        {"PNG whose pixel data inflates on, a thousandfold",
         png_rgba(32, 32, "", png_chunk("IDAT", zlib_of(rows + std::string(4 << 20, '\0')))),
         COSTLY},
        {"PNG of 16-bit RGBA noise, filling the screen",
         png_rgba(320, 240, "", png_chunk("IDAT", zlib_of(pictures::png_rows(320, 240, 16, true))),
                  16),
         "PNG 320x240"},
        {"PNG with 254 empty pixel chunks, 256 in all", png_rgba(32, 32, "", emptyPixelChunks(254)),
         "PNG 32x32"},
        {"PNG with 255 empty pixel chunks", png_rgba(32, 32, "", emptyPixelChunks(255)), COSTLY},
        {"PNG with 254 text chunks", png_rgba(32, 32, texts(254)), "PNG 32x32"},
        {"PNG with 255 text chunks", png_rgba(32, 32, texts(255)), COSTLY},
        {"PNG with a colour profile that inflates to 64 KiB",
         png_rgba(32, 32, png_chunk("iCCP", keyword + zlib_of(std::string(64 << 10, 'p')))),
         "PNG 32x32"},
        {"PNG with a colour profile that inflates to 64 KiB and a byte",
         png_rgba(32, 32, png_chunk("iCCP", keyword + zlib_of(std::string((64 << 10) + 1, 'p')))),
         COSTLY},
        {"PNG with two compressed texts of 40 KiB",
         png_rgba(32, 32,
                  png_chunk("zTXt", keyword + zlib_of(std::string(40 << 10, 't'))) +
                      png_chunk("zTXt", keyword + zlib_of(std::string(40 << 10, 't')))),
         COSTLY},
        {"PNG with a compressed international text of 8 MB",
         png_rgba(32, 32,
                  png_chunk("iTXt",
                            std::string("k\0\1\0en\0k\0", 9) + zlib_of(std::string(8 << 20, 't')))),
         COSTLY},
        {"PNG with a plain international text of 100 KB",
         png_rgba(320, 240,
                  png_chunk("iTXt", std::string("k\0\0\0en\0k\0", 9) + std::string(100000, 't'))),
         "PNG 320x240"},
        {"PNG whose pixel data is flushed every 4 rows",
         png_rgba(320, 240, "", png_chunk("IDAT", flushed_rows(screenRows, 240, 4))),
         "PNG 320x240"},
        {"PNG whose pixel data is flushed at each row",
         png_rgba(320, 240, "", png_chunk("IDAT", flushed_rows(screenRows, 240, 1))),
         "PNG 320x240"},
        {"PNG whose pixel data is fully flushed at each row",
         png_rgba(320, 240, "", png_chunk("IDAT", flushed_rows(screenRows, 240, 1, Z_FULL_FLUSH))),
         "PNG 320x240"},
        {"PNG whose pixel data is flushed every 16 bytes",
         png_rgba(320, 240, "", png_chunk("IDAT", flushed_rows(screenRows, 240 * 1281 / 16, 1))),
         COSTLY},
        {"PNG whose pixel data starts with 1 KB of empty deflate blocks",
         png_rgba(32, 32, "", png_chunk("IDAT", empty_blocks_then(rows, 1000))), COSTLY},
        // Narrow, where the blocks allowed for each row are nearly all of them.
        {"1x240 PNG whose pixel data starts with 1600 empty deflate blocks",
         png_rgba(1, 240, "",
                  png_chunk("IDAT", empty_blocks_then(pictures::png_rows(1, 240, 8, false), 2000))),
         COSTLY},
        {"PNG whose pixel data is stored, not compressed",
         png_rgba(32, 32, "", png_chunk("IDAT", zlib_of(rows, 0))), "PNG 32x32"},
        {"32x32 PNG with 64 KiB of text: room for its metadata",
         png_rgba(32, 32, png_chunk("tEXt", std::string("k\0", 2) + std::string(64 << 10, 't'))),
         "PNG 32x32"},
        {"32x32 PNG with 80 KiB of text",
         png_rgba(32, 32, png_chunk("tEXt", std::string("k\0", 2) + std::string(80 << 10, 't'))),
         COSTLY},
        {"progressive JPEG of 32 scans", jpeg(32, 0), "JPEG 64x64"},
        {"progressive JPEG of 33 scans", jpeg(33, 0), COSTLY},
        {"JPEG with 100 comments", jpeg(1, 100), "JPEG 64x64"},
        {"JPEG with 200 comments", jpeg(1, 200), COSTLY},
        {"JPEG in arithmetic coding", jpeg(1, 0, true), "refused"},
        {"8-bit BMP", bmp8(30, 0), "BMP 8x8"},
        {"8-bit BMP compressed in runs", bmp8(30, 1), "refused"},
        {"8-bit BMP with a palette of 257 colours", bmp8(46, 257), "refused"},
        {"BMP with a header of a size SDL does not read", bmp8(14, 64), "refused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, header_of(c.bytes));
    }
}

// A BMP of 4x2 white pixels at 16 or 32 bits, with masks after its 40-byte
// header: asked for (BI_BITFIELDS, 3) or read by SDL all the same, since the
// pixels do not follow the header (BI_RGB, 0).
std::string bmp_with_masks(int bits, uint32_t compression, uint32_t red, uint32_t green,
                           uint32_t blue)
{
    const int width = 4;
    const int height = 2;
    // Rows are padded to four bytes: 4 pixels of 16 bits give (64 + 31) / 32 * 4 = 8, and of 32
    // bits 16.
    const uint32_t rowBytes = (width * bits + 31) / 32 * 4;
    // 14 bytes of file header, 40 of picture header and 12 of masks put the pixels at 66. With
    // BI_RGB that gap after byte 54 is what makes SDL read the masks.
    const uint32_t offset = 14 + 40 + 12;
    std::string out = "BM";
    auto le = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += (char)(value >> (8 * i));
    };
    le(offset + rowBytes * height, 4);
    le(0, 4);
    le(offset, 4);
    // size, width, height, planes, depth, compression, image size, resolution, colours
    le(40, 4);
    le(width, 4);
    le(height, 4);
    le(1, 2);
    le(bits, 2);
    le(compression, 4);
    le(rowBytes * height, 4);
    // Fills the last four fields, 4 bytes each, with zeros: both resolutions, the colours used and
    // the important colours.
    out += std::string(16, '\0');
    // Written whatever `compression` says, so that the two ways of reaching the masks can be
    // compared with the same bytes.
    for (uint32_t mask : {red, green, blue})
        le(mask, 4);
    return out + std::string(rowBytes * height, '\xff');
}

// SDL's blitter shifts each channel by 8 less its mask's width, from its
// lowest run of bits: other masks would give wrong colours, or a negative shift.
TEST_F(ScreenTest, BmpMasksThatSdlCannotBlitAreRefused)
{
    // By that rule a 5-bit mask shifts by 3 and an 8-bit one by 0, but a 10-bit one by 8 - 10 =
    // -2. The mask 0x001B spans five bits, yet its lowest run has two, so counting its span is not
    // enough. 0xFF0000 and 0x0FF000 share the bits 0x0F0000.
    struct Case {
        const char *name;
        std::string bytes;
        bool loads;
    };
    // description, the file, whether it loads
    const Case cases[] = {
        {"32 bits, masks of 8 bits", bmp_with_masks(32, 3, 0xFF0000, 0xFF00, 0xFF), true},
        {"16 bits, masks of 5, 6 and 5 bits", bmp_with_masks(16, 3, 0xF800, 0x07E0, 0x001F), true},
        {"32 bits, no masks: SDL's own", bmp_with_masks(32, 3, 0, 0, 0), true},
        {"32 bits, masks of 10 bits", bmp_with_masks(32, 3, 0x3FF00000, 0xFFC00, 0x3FF), false},
        {"32 bits, masks of 10 bits read for pixels away from the header",
         bmp_with_masks(32, 0, 0x3FF00000, 0xFFC00, 0x3FF), false},
        {"16 bits, a mask in two runs", bmp_with_masks(16, 3, 0xF00F, 0x07E0, 0), false},
        {"16 bits, a mask in two runs within 5 bits", bmp_with_masks(16, 3, 0xF800, 0x07E0, 0x001B),
         false},
        {"32 bits, overlapping masks", bmp_with_masks(32, 3, 0xFF0000, 0x0FF000, 0xFF), false},
    };
    SDL_Surface *target = SDL_CreateRGBSurface(SDL_SWSURFACE, 4, 2, 16, 0xF800, 0x07E0, 0x1F, 0);
    ASSERT_TRUE(target != NULL);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The masks are already judged when the header is read, so a bad one gives "refused" there
        // and an ERROR line from the load that follows.
        EXPECT_EQ(c.loads ? "BMP 4x2" : "refused", header_of(c.bytes));
        ImageBounds bounds;
        SDL_Surface *picture = NULL;
        const std::string line = try_load(c.bytes, 1u << 20, &bounds, &picture);
        const std::string message = load_message(sandbox::path("/icons/p.img"));
        EXPECT_EQ(c.loads ? ok_line(message, 4) : error_line(message, 4), line);
        if (!picture)
            continue;
        // Back to black before each blit, so that white left by the case before cannot pass for
        // this one's.
        SDL_FillRect(target, NULL, 0);
        ASSERT_EQ(0, SDL_BlitSurface(picture, NULL, target, NULL));
        // White has to fill all 5, 6 and 5 bits of the target. A channel shifted wrongly would
        // leave some of them clear.
        EXPECT_EQ(0xFFFF, *(Uint16 *)target->pixels);
        SDL_FreeSurface(picture);
    }
    SDL_FreeSurface(target);
}

TEST_F(ScreenTest, TryLoadSpendsEachBudgetExactly)
{
    const std::string png = pictures::bytes_of(pictures::write_png_rgba, 96, 80);
    // 30720 bytes for 32-bit pixels. One byte less has to refuse the picture and leave the budget
    // untouched; the exact amount has to load it and leave nothing.
    const size_t cost = 96 * 80 * 4;
    ImageBounds bounds;
    SDL_Surface *picture = NULL;
    try_load(png, cost - 1, &bounds, &picture);
    EXPECT_TRUE(picture == NULL);
    EXPECT_EQ(cost - 1, bounds.bytesLeft);
    try_load(png, cost, &bounds, &picture);
    ASSERT_TRUE(picture != NULL);
    EXPECT_EQ(0u, bounds.bytesLeft);
    SDL_FreeSurface(picture);

    // Its work, as that load with work to spare spent it: at least its pixels.
    const size_t work = (1u << 30) - bounds.workLeft;
    // The work is measured from the load above and not written down as a number, so the way it is
    // counted may change. The check against 7680 pixels shows that it was counted at all.
    ASSERT_LT((size_t)96 * 80, work);
    // The byte budget is again exactly enough, so the one unit of work that is missing has to be
    // the cause of the refusal.
    try_load(png, cost, &bounds, &picture, work - 1);
    EXPECT_TRUE(picture == NULL);
    // Refused, the work is spent as far as the check read.
    EXPECT_EQ(0u, bounds.workLeft);
    try_load(png, cost, &bounds, &picture, work);
    ASSERT_TRUE(picture != NULL);
    EXPECT_EQ(0u, bounds.workLeft);
    SDL_FreeSurface(picture);
}

TEST_F(ScreenTest, PictureThatCannotBeLoadedEndsTheProcess)
{
    OddFiles odd;
    // A missing file, a file that is no picture, and two that are no regular files. All have to
    // end alike, with one ERROR line and exit code 1.
    const std::string paths[] = {"no-such-picture.img", "font.ttf", OddFiles::FIFO, OddFiles::DIR};
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        // The exit check is registered before the load so that it runs after the program's own
        // shutdown. The guard is there for the FIFO, where a blocking open would otherwise keep
        // the test waiting.
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                atexit(check_sdl_is_down);
                sandbox::hang_guard(10);
                image_load(path.c_str(), 0xFF00FF);
                puts("returned");
                exit(0);
            },
            ExitedWithCode(1), exactly(error_line(load_message(path), 4)));
    }
}

// --- Fonts ---

TEST_F(ScreenTest, FontsOpenAndCloseWithTheirLines)
{
    // Has to come before the first font_open, as SDL_ttf opens no font until it is initialized.
    EXPECT_EQ(ok_line("Initialize TrueType API...", 3),
              sandbox::stdout_of([] { font_init_truetype(); }));
    // In rising order, because each font is expected to be taller than the one before. Starting
    // from a height of 0 lets the first one pass.
    const int sizes[] = {15, 22, 25};
    int lastHeight = 0;
    for (int points : sizes) {
        SCOPED_TRACE(points);
        TTF_Font *font = NULL;
        EXPECT_EQ(ok_line(load_message("font.ttf"), 4),
                  sandbox::stdout_of([&] { font = font_open("font.ttf", points); }));
        ASSERT_TRUE(font != NULL);
        // The point size reaches the font.
        EXPECT_GT(TTF_FontHeight(font), lastHeight);
        // Read while the font is still open; the next line closes it.
        lastHeight = TTF_FontHeight(font);
        EXPECT_EQ(ok_line("Closing font...", 4), sandbox::stdout_of([&] { font_close(font); }));
    }
}

TEST_F(ScreenTest, FontThatCannotBeOpenedEndsTheProcess)
{
    OddFiles odd;
    // Mirrors the picture test, with a BMP as the file that exists but is no font.
    const std::string paths[] = {"no-such-font.ttf", "background.img", OddFiles::FIFO,
                                 OddFiles::DIR};
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        // Stricter than for pictures: TrueType has to be shut down as well as SDL, or the text
        // written at exit breaks the match.
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                atexit(check_sdl_and_truetype_are_down);
                sandbox::hang_guard(10);
                font_open(path.c_str(), 15);
                puts("returned");
                exit(0);
            },
            ExitedWithCode(1), exactly(error_line(load_message(path), 4)));
    }
}

} // namespace
