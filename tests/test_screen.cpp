// Display start-up, pictures and fonts: their progress lines, fatal ends and
// colour keys.
#include "screen/screen.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <SDL.h>
#include <gtest/gtest.h>

#include "screen/assets.h"
#include "screen/draw.h"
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
            _exit(shaped && hidden && menuFont ? 0 : 2);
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
    };
    // All three are PNG files despite the ending.
    const Case cases[] = {
        {"background.img", 0xFFFFFFFF},
        {"icon.img", 0xFF00FF},
        {"warning.img", 0xFF00FF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        FILE *file = fopen(c.path, "rb");
        ASSERT_TRUE(file != NULL);
        char signature[4] = {0};
        ASSERT_EQ(1u, fread(signature, 4, 1, file));
        fclose(file);
        ASSERT_EQ(std::string("\x89PNG"), std::string(signature, 4));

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

std::string file_bytes(const char *path)
{
    std::string bytes;
    FILE *file = fopen(path, "rb");
    for (int c; file && (c = fgetc(file)) != EOF;)
        bytes += (char)c;
    if (file)
        fclose(file);
    return bytes;
}

TEST_F(ScreenTest, TryLoadReportsBadPicturesAndCarriesOn)
{
    const std::string png = file_bytes("background.img");
    ASSERT_GT(png.size(), 100u);
    const long size = (long)png.size();
    struct Case {
        const char *name;
        const char *file; // under the root's /icons
        bool create;
        std::string bytes;
        long maxBytes;
        bool loads;
    };
    const Case cases[] = {
        {"missing", "missing.img", false, "", 65536, false},
        {"missing, no limit", "missing.img", false, "", 0, false},
        {"empty", "empty.img", true, "", 65536, false},
        {"not a picture", "text.img", true, "#!/bin/sh\necho hello\n", 65536, false},
        {"truncated PNG", "half.img", true, png.substr(0, png.size() / 2), 65536, false},
        {"one byte over the limit", "big.img", true, png, size - 1, false},
        {"exactly the limit", "fits.img", true, png, size, true},
        {"no limit", "free.img", true, png, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = sandbox::path(std::string("/icons/") + c.file);
        if (c.create)
            sandbox::write_file(std::string("/icons/") + c.file, c.bytes);
        SDL_Surface *picture = NULL;
        std::string line = sandbox::stdout_of(
            [&] { picture = image_try_load(path.c_str(), 0xFF00FF, c.maxBytes); });
        if (c.loads) {
            EXPECT_EQ(ok_line(load_message(path), 4), line);
            ASSERT_TRUE(picture != NULL);
            EXPECT_EQ(0xFF00FFu, picture->format->colorkey);
            SDL_FreeSurface(picture);
        } else {
            EXPECT_EQ(error_line(load_message(path), 4), line);
            EXPECT_TRUE(picture == NULL);
        }
    }
}

TEST_F(ScreenTest, PictureThatCannotBeLoadedEndsTheProcess)
{
    const char *paths[] = {"no-such-picture.img", "font.ttf"};
    for (const char *path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                atexit(check_sdl_is_down);
                image_load(path, 0xFF00FF);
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
    const char *paths[] = {"no-such-font.ttf", "background.img"};
    for (const char *path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                atexit(check_sdl_and_truetype_are_down);
                font_open(path, 15);
                puts("returned");
                exit(0);
            },
            ExitedWithCode(1), exactly(error_line(load_message(path), 4)));
    }
}

} // namespace
