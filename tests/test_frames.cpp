// The default background in the display's format: it loads as a surface of the
// screen's own format, and every kind of frame drawn over it equals, pixel for
// pixel, the same frame drawn over the 24-bit PNG of the same drawing.
#include <string>
#include <vector>

#include <SDL_image.h>
#include <gtest/gtest.h>

#include "launcher/images.h"
#include "launcher/launch.h"
#include "launcher/menu.h"
#include "launcher/settings.h"
#include "launcher/shortcuts.h"
#include "screen/assets.h"
#include "screen/screen.h"
#include "support/sandbox.h"

namespace {

const uint32_t BACKGROUND_KEY = 0xFFFFFFFF;
// Written next to the tests by scripts/make-assets.py --background-png.
const char PNG_BACKGROUND[] = "background-24bit.png";

std::vector<uint16_t> screen_pixels()
{
    std::vector<uint16_t> pixels;
    SDL_LockSurface(screen);
    for (int y = 0; y < screen->h; ++y) {
        const uint16_t *row =
            (const uint16_t *)((const uint8_t *)screen->pixels + y * screen->pitch);
        pixels.insert(pixels.end(), row, row + screen->w);
    }
    SDL_UnlockSurface(screen);
    return pixels;
}

int differing_pixels(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b)
{
    int count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        count += a[i] != b[i];
    return count;
}

// Draws a frame over `background` in place of the loaded one and reads it back.
std::vector<uint16_t> frame_over(SDL_Surface *background, void (*draw)(void))
{
    SDL_Surface *loaded = backgroundImage;
    backgroundImage = background;
    SDL_FillRect(screen, NULL, 0);
    sandbox::stdout_of(draw);
    backgroundImage = loaded;
    return screen_pixels();
}

void fill_card(int shortcuts)
{
    sandbox::remove_tree("/mnt/sd/shortcuts");
    sandbox::make_dir("/mnt/sd/shortcuts");
    for (int i = 0; i < shortcuts; ++i) {
        std::string name = "Game " + std::to_string(i);
        sandbox::add_shortcut(name);
        if (i % 2 == 0) // the others show the default icon
            sandbox::add_icon(name, "icon.img");
    }
    sandbox::stdout_of(shortcuts_scan);
}

void menu_with_six_shortcuts()
{
    fill_card(6);
    menuCursor.slot = 4;
}

void empty_card()
{
    fill_card(0);
}

void settings_on_second_item()
{
    settingsItem = 1;
}

void nothing() {}

class Frames : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        sandbox::start_display();
        sandbox::stdout_of(launcher_load_images);
    }
};

TEST_F(Frames, DefaultBackgroundHasTheDisplaysFormatAndRunLengthEncodes)
{
    SDL_Surface *background = IMG_Load("background.img");
    ASSERT_TRUE(background != NULL);
    const SDL_PixelFormat *mine = background->format;
    const SDL_PixelFormat *display = screen->format;
    EXPECT_EQ(display->BitsPerPixel, mine->BitsPerPixel);
    EXPECT_EQ(display->Rmask, mine->Rmask);
    EXPECT_EQ(display->Gmask, mine->Gmask);
    EXPECT_EQ(display->Bmask, mine->Bmask);
    EXPECT_EQ(display->Amask, mine->Amask);
    EXPECT_EQ(320, background->w);
    EXPECT_EQ(240, background->h);

    // SDL encodes runs only for a picture of the screen's format; then the
    // all-bits key must still leave every pixel opaque.
    SDL_SetColorKey(background, SDL_SRCCOLORKEY | SDL_RLEACCEL, BACKGROUND_KEY);
    SDL_FillRect(screen, NULL, 0);
    SDL_BlitSurface(background, NULL, screen, NULL);
    EXPECT_TRUE(background->flags & SDL_RLEACCEL);
    std::vector<uint16_t> blitted = screen_pixels();
    SDL_FreeSurface(background);
    background = IMG_Load("background.img");
    ASSERT_TRUE(background != NULL);
    SDL_BlitSurface(background, NULL, screen, NULL); // no key: a plain copy
    SDL_FreeSurface(background);
    EXPECT_EQ(0, differing_pixels(screen_pixels(), blitted));
}

TEST_F(Frames, EveryFrameEqualsTheFrameOverThe24BitDrawing)
{
    SDL_Surface *png = IMG_Load(PNG_BACKGROUND);
    ASSERT_TRUE(png != NULL) << PNG_BACKGROUND << ": " << IMG_GetError();
    ASSERT_EQ(24, png->format->BitsPerPixel);
    SDL_SetColorKey(png, SDL_SRCCOLORKEY | SDL_RLEACCEL, BACKGROUND_KEY);
    SDL_Surface *black = SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 16, screen->format->Rmask,
                                              screen->format->Gmask, screen->format->Bmask, 0);
    ASSERT_TRUE(black != NULL);
    SDL_FillRect(black, NULL, 0);

    struct Case {
        const char *frame;
        void (*setup)(void);
        void (*draw)(void);
    };
    // frame, setup, draw
    const Case cases[] = {
        {"menu", menu_with_six_shortcuts, menu_draw},
        {"settings", settings_on_second_item, settings_draw},
        {"warning", empty_card, menu_draw},
        {"loading", nothing, launcher_draw_loading},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        c.setup();
        std::vector<uint16_t> overBmp = frame_over(backgroundImage, c.draw);
        // Twice: the first blit of a keyed picture encodes its runs.
        overBmp = frame_over(backgroundImage, c.draw);
        std::vector<uint16_t> overPng = frame_over(png, c.draw);
        EXPECT_EQ(0, differing_pixels(overBmp, overPng));
        // The frame shows its background at all.
        EXPECT_LT(10000, differing_pixels(overBmp, frame_over(black, c.draw)));
    }
    SDL_FreeSurface(black);
    SDL_FreeSurface(png);
}

} // namespace
