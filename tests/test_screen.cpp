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

#include "screen/assets.h"
#include "screen/draw.h"
#include "support/pictures.h"
#include "support/sandbox.h"

namespace {

using ::testing::ExitedWithCode;

std::string ok_line(const std::string &message, int tabs)
{
    return message + std::string(tabs, '\t') + "OK\n";
}

std::string error_line(const std::string &message, int tabs)
{
    return message + std::string(tabs, '\t') + "ERROR\n";
}

std::string load_message(const std::string &path)
{
    return "Loading \"" + path + "\"...";
}

// A regular expression that matches `text` and nothing else.
std::string exactly(const std::string &text)
{
    std::string pattern = "^";
    for (char c : text) {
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
    fflush(stdout);
    dup2(2, 1);
}

// Registered with atexit in a child that must shut its libraries down before
// it ends; a leftover shows in the output that the death test matches.
void check_sdl_is_down()
{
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
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        sandbox::start_display();
    }
};

// --- Display start-up (each in a fresh process) ---

TEST(DisplayStartTest, NormalStartWritesItsLinesInOrder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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
        ASSERT_EQ(1u, fread(signature, 4, 1, file));
        fclose(file);
        ASSERT_EQ(std::string(c.signature), std::string(signature, strlen(c.signature)));

        SDL_Surface *picture = NULL;
        EXPECT_EQ(ok_line(load_message(c.path), 4),
                  sandbox::stdout_of([&] { picture = image_load(c.path, c.key); }));
        ASSERT_TRUE(picture != NULL);
        EXPECT_TRUE(picture->flags & SDL_SRCCOLORKEY);
        EXPECT_TRUE(picture->flags & SDL_RLEACCELOK);
        EXPECT_EQ(c.key, picture->format->colorkey);
        SDL_FreeSurface(picture);
    }
}

// A 4x1 picture: magenta, magenta, green, and a magenta one step off the key.
void save_bmp(const std::string &path)
{
    SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, 4, 1, 24, 0xFF0000, 0xFF00, 0xFF, 0);
    const uint32_t pixels[] = {0xFF00FF, 0xFF00FF, 0x00FF00, 0xFE00FF};
    for (int x = 0; x < 4; ++x) {
        SDL_Rect at = {(Sint16)x, 0, 1, 1};
        SDL_FillRect(s, &at, pixels[x]);
    }
    SDL_SaveBMP(s, path.c_str());
    SDL_FreeSurface(s);
}

void save_ppm(const std::string &path)
{
    const std::string header = "P6\n4 1\n255\n";
    const char rgb[] = {'\xff', 0, '\xff', '\xff', 0, '\xff', 0, '\xff', 0, '\xfe', 0, '\xff'};
    FILE *file = fopen(path.c_str(), "wb");
    fwrite(header.data(), 1, header.size(), file);
    fwrite(rgb, 1, sizeof rgb, file);
    fclose(file);
}

TEST_F(ScreenTest, KeyedMagentaOf24BitPicturesStaysTransparent)
{
    struct Case {
        const char *name;
        void (*save)(const std::string &);
        uint32_t redMask; // red in the high byte or the low byte
    };
    const Case cases[] = {
        {"BMP", save_bmp, 0xFF0000},
        {"PPM", save_ppm, 0x0000FF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = sandbox::path(std::string("/") + c.name + ".img");
        c.save(path);
        SDL_Surface *picture = NULL;
        sandbox::stdout_of([&] { picture = image_load(path.c_str(), 0xFF00FF); });
        ASSERT_TRUE(picture != NULL);
        ASSERT_EQ(24, picture->format->BitsPerPixel);
        ASSERT_EQ(c.redMask, picture->format->Rmask);

        SDL_FillRect(screen, NULL, SDL_MapRGB(screen->format, 0, 0, 255));
        draw_blit_at(screen, picture, 10, 20);
        SDL_FreeSurface(picture);
        const uint8_t want[4][3] = {{0, 0, 255}, {0, 0, 255}, {0, 255, 0}, {255, 0, 255}};
        for (int x = 0; x < 4; ++x) {
            uint8_t r, g, b;
            sandbox::pixel_rgb(screen, 10 + x, 20, &r, &g, &b);
            EXPECT_EQ(want[x][0], r) << "column " << x;
            EXPECT_EQ(want[x][1], g) << "column " << x;
            EXPECT_EQ(want[x][2], b) << "column " << x;
        }
    }
}

// A FIFO or directory in the working directory where a file is expected, as
// a death test's child sees it too; opening the FIFO plainly would wait for ever.
class OddFiles {
  public:
    OddFiles()
    {
        mkfifo(FIFO, 0600);
        mkdir(DIR, 0700);
    }
    ~OddFiles()
    {
        unlink(FIFO);
        rmdir(DIR);
    }
    static constexpr const char *FIFO = "odd-fifo.img";
    static constexpr const char *DIR = "odd-dir.img";
};

// Loads `bytes` from a file under the root's /icons with bounds of the screen
// and `budget` bytes; returns the progress line and sets *picture.
std::string try_load(const std::string &bytes, size_t budget, ImageBounds *bounds,
                     SDL_Surface **picture)
{
    sandbox::write_file("/icons/p.img", bytes);
    const std::string path = sandbox::path("/icons/p.img");
    *bounds = ImageBounds{320, 240, budget};
    return sandbox::stdout_of([&] {
        *picture = image_try_load_fd(path.c_str(), open(path.c_str(), O_RDONLY), 0xFF00FF, bounds);
    });
}

std::string pcx_header(int width, int height)
{
    std::string header("\x0a\x05\x01\x08", 4);
    for (int value : {0, 0, width - 1, height - 1})
        header += std::string{(char)(value & 0xFF), (char)(value >> 8)};
    return header + std::string(116, '\0');
}

// One entry pointing at a bitmap header whose height counts its mask too.
std::string icon_directory(int side)
{
    std::string bytes("\0\0\1\0\1\0", 6);
    bytes += std::string(12, '\0') + std::string("\x16\0\0\0", 4);
    for (uint32_t value : {40u, (uint32_t)side, 2u * side})
        for (int shift = 0; shift < 32; shift += 8)
            bytes += (char)((value >> shift) & 0xFF);
    return bytes + std::string(28, '\0');
}

TEST_F(ScreenTest, TryLoadRefusesBadOrOversizedPicturesAndCarriesOn)
{
    const std::string png = sandbox::read_whole_file("background.img");
    ASSERT_GT(png.size(), 100u);
    const std::string bigText = pictures::pnm_text(320, 240);
    ASSERT_GT(bigText.size(), 512u * 1024);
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
        {"GIF of one pixel", pictures::gif_bytes(1, 1, 1, 1), 1, 1},
        {"GIF screen wider than ours", pictures::gif_bytes(321, 1, 1, 1), 0, 0},
        {"GIF frame taller than its screen", pictures::gif_bytes(1, 1, 1, 60000), 0, 0},
        {"GIF frame of no height", pictures::gif_bytes(1, 1, 192, 0), 0, 0},
        {"text PNM of the screen, over 512 KiB", bigText, 320, 240},
        {"text PNM one column wider", pictures::pnm_text(321, 240), 0, 0},
        {"PNM header of 60000 squared", "P4\n# a comment\n60000 60000\n\xff", 0, 0},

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
            EXPECT_EQ((1u << 30) - (size_t)picture->pitch * picture->h, bounds.bytesLeft);
            SDL_FreeSurface(picture);
        } else {
            EXPECT_EQ(error_line(message, 4), line);
            EXPECT_TRUE(picture == NULL);
            EXPECT_EQ(1u << 30, bounds.bytesLeft);
        }
    }
}

TEST_F(ScreenTest, SizeIsReadFromTheHeaderAlone)
{
    struct Case {
        const char *name;
        std::string bytes;
        int known; // image_read_size's result
        int width;
        int height;
    };
    const std::string bmp = pictures::bytes_of(pictures::write_bmp_top_down, 7, 5);
    // description, the file's first bytes, result, size
    const Case cases[] = {
        {"PNG", pictures::bytes_of(pictures::write_png_rgba, 70000, 3), 1, 70000, 3},
        {"JPEG", pictures::bytes_of(pictures::write_jpeg, 9, 4), 1, 9, 4},
        {"GIF: the larger of screen and first frame", pictures::gif_bytes(5, 90, 80, 6), 1, 80, 90},
        {"top-down BMP", bmp.substr(0, 26), 1, 7, 5},
        {"BMP with the old 12-byte header",
         std::string("BM\0\0\0\0\0\0\0\0\0\0\0\0\x0c\0\0\0\x41\x01\xf0\0\x01\0\x18\0", 26), 1, 321,
         240},
        {"PNM with a comment", "P6 # comment\n 4000\n3\n255\n", 1, 4000, 3},
        {"PCX", pcx_header(321, 240), 1, 321, 240},
        {"XCF", std::string("gimp xcf file\0\0\1\0\0\0\0\0\x02", 22), 1, 65536, 2},
        {"icon directory", icon_directory(4096), 1, 4096, 4096},
        {"PNG cut before its size",
         pictures::bytes_of(pictures::write_png_rgba, 1, 1).substr(0, 12), -1, 0, 0},
        {"GIF without a frame", pictures::gif_bytes(1, 1, 1, 1).substr(0, 25), -1, 0, 0},
        {"a format read only by decoding", "/* XPM */\n", 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::write_file("/header.img", c.bytes);
        FILE *file = fopen(sandbox::path("/header.img").c_str(), "rb");
        ASSERT_TRUE(file != NULL);
        int width = 0;
        int height = 0;
        EXPECT_EQ(c.known, image_read_size(file, &width, &height));
        if (c.known > 0) {
            EXPECT_EQ(c.width, width);
            EXPECT_EQ(c.height, height);
        }
        EXPECT_EQ(0, ftell(file)) << "the file is left at its start";
        fclose(file);
    }
}

TEST_F(ScreenTest, TryLoadSpendsTheBudgetExactly)
{
    const std::string png = pictures::bytes_of(pictures::write_png_rgba, 96, 80);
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
}

TEST_F(ScreenTest, PictureThatCannotBeLoadedEndsTheProcess)
{
    OddFiles odd;
    const std::string paths[] = {"no-such-picture.img", "font.ttf", OddFiles::FIFO, OddFiles::DIR};
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                atexit(check_sdl_is_down);
                alarm(10);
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
    EXPECT_EQ(ok_line("Initialize TrueType API...", 3),
              sandbox::stdout_of([] { font_init_truetype(); }));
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
        lastHeight = TTF_FontHeight(font);
        EXPECT_EQ(ok_line("Closing font...", 4), sandbox::stdout_of([&] { font_close(font); }));
    }
}

TEST_F(ScreenTest, FontThatCannotBeOpenedEndsTheProcess)
{
    OddFiles odd;
    const std::string paths[] = {"no-such-font.ttf", "background.img", OddFiles::FIFO,
                                 OddFiles::DIR};
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                atexit(check_sdl_and_truetype_are_down);
                alarm(10);
                font_open(path.c_str(), 15);
                puts("returned");
                exit(0);
            },
            ExitedWithCode(1), exactly(error_line(load_message(path), 4)));
    }
}

} // namespace
