// Text and drawing helpers, checked pixel by pixel on real SDL surfaces.
#include "screen/draw.h"

#include <stdlib.h>

#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "screen/assets.h"
#include "screen/screen.h"
#include "support/sandbox.h"

namespace {

// --- Coded surfaces: every source pixel names its own column and row ---

uint32_t code(int column, int row)
{
    // Adding 1 to both numbers keeps a coded pixel from ever being 0, which stands for a
    // destination pixel nobody wrote. Column 10 of row 5 is 6 << 12 | 11, that is 0x600B. The
    // column has 12 bits, so a surface must be narrower than 4096; the widest here is 400.
    return (uint32_t)(row + 1) << 12 | (uint32_t)(column + 1);
}

// Coded sources and their destinations both come from here, so a blit between them converts
// nothing and the codes arrive bit for bit. There is no alpha mask, and SDL hands out the pixels
// zeroed, which expect_copy() relies on for the parts outside the copy. The caller frees the
// surface.
SDL_Surface *rgb_surface(int w, int h)
{
    return SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 32, 0xFF0000, 0xFF00, 0xFF, 0);
}

// Works only for surfaces of 4 bytes per pixel. Rows are found through the pitch, in bytes,
// because a row may be padded beyond w * 4.
uint32_t raw(SDL_Surface *s, int x, int y)
{
    return ((const uint32_t *)((const uint8_t *)s->pixels + y * s->pitch))[x];
}

// The caller frees the result, as with rgb_surface().
SDL_Surface *coded(int w, int h)
{
    SDL_Surface *s = rgb_surface(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ((uint32_t *)((uint8_t *)s->pixels + y * s->pitch))[x] = code(x, y);
    return s;
}

// Destination pixels [destFirst, destFirst + count) of an axis hold source
// pixels from srcFirst on; all others stay 0.
struct Span {
    // For example, a 320 pixel source at offset -10 on a 320 pixel axis gives {0, 310, 10}:
    // destination 0 to 309 shows source 10 to 319, and the last 10 pixels stay untouched.
    int destFirst;
    int count;
    int srcFirst;
};

// The source pixel index expected at destination index d, or -1.
int source_index(const Span &span, int d)
{
    // With {0, 310, 10}, d = 0 gives 10, d = 309 gives 319 and d = 310 gives -1. A count of 0
    // gives -1 for any d, which is how the cases with nothing to draw are written.
    return d >= span.destFirst && d < span.destFirst + span.count
               ? span.srcFirst + d - span.destFirst
               : -1;
}

// Compares the whole destination with the expected copy; stops at the first
// wrong pixel so that a fault gives one message.
void expect_copy(SDL_Surface *dest, const Span &across, const Span &down)
{
    for (int y = 0; y < dest->h; ++y) {
        for (int x = 0; x < dest->w; ++x) {
            int sx = source_index(across, x);
            int sy = source_index(down, y);
            // A pixel is part of the copy only if both axes cover it; a miss on either one means
            // that it must still be 0.
            uint32_t want = sx >= 0 && sy >= 0 ? code(sx, sy) : 0;
            uint32_t got = raw(dest, x, y);
            if (got != want) {
                // Undoes code(): the low 12 bits are the column plus 1, the rest the row plus 1.
                // An untouched pixel therefore prints as column -1, row -1, the same numbers that
                // source_index() gives for no source.
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): source column "
                              << (int)(got & 0xFFF) - 1 << " row " << (int)(got >> 12) - 1
                              << ", expected column " << sx << " row " << sy;
                return;
            }
        }
    }
}

// Takes a copy, since the surface goes on being drawn on. It includes any padding at the ends of
// rows, so compare only snapshots of one and the same surface.
std::vector<uint8_t> snapshot(SDL_Surface *s)
{
    const uint8_t *p = (const uint8_t *)s->pixels;
    return std::vector<uint8_t>(p, p + s->pitch * s->h);
}

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb &o) const
    {
        return r == o.r && g == o.g && b == o.b;
    }
};

Rgb screen_rgb(int x, int y)
{
    Rgb c;
    sandbox::pixel_rgb(screen, x, y, &c.r, &c.g, &c.b);
    return c;
}

void fill_screen(uint8_t r, uint8_t g, uint8_t b)
{
    SDL_FillRect(screen, NULL, SDL_MapRGB(screen->format, r, g, b));
}

// The tests draw on the global `screen` and with the global `menuFont`, so the display is started
// ahead of each test body. What an earlier test drew is not to be relied on: tests that look at
// the screen fill it first.
class DrawTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        sandbox::start_display();
    }
};

// --- Blits ---

TEST_F(DrawTest, BlitAtCutsEachAxisToTheDestination)
{
    // One axis of a blit; x and y are cut independently, so a case is simply a pair of these.
    // `expected` follows from the other three: offset 250, source 100 and destination 320 leave
    // 320 - 250 = 70 pixels, starting at source pixel 0.
    struct Axis {
        int offset;
        int srcSize;
        int destSize;
        Span expected;
    };
    struct Case {
        const char *name;
        Axis x;
        Axis y;
    };
    const Axis whole320 = {0, 320, 320, {0, 320, 0}};
    const Axis whole240 = {0, 240, 240, {0, 240, 0}};
    const Case cases[] = {
        {"background at (0, 0) copied whole", whole320, whole240},
        {"x -10", {-10, 320, 320, {0, 310, 10}}, whole240},
        {"x +10", {10, 320, 320, {10, 310, 0}}, whole240},
        {"y -5", whole320, {-5, 240, 240, {0, 235, 5}}},
        {"y +7", whole320, {7, 240, 240, {7, 233, 0}}},
        {"small source over the bottom-right edge",
         {250, 100, 320, {250, 70, 0}},
         {200, 60, 240, {200, 40, 0}}},
        {"small source inside", {20, 100, 320, {20, 100, 0}}, {30, 60, 240, {30, 60, 0}}},
        {"large source cut on both sides",
         {-50, 400, 320, {0, 320, 50}},
         {-1, 300, 240, {0, 240, 1}}},
        {"last column", {319, 100, 320, {319, 1, 0}}, whole240},
        {"only the source's last column", {-99, 100, 320, {0, 1, 99}}, whole240},
        {"x at the destination's width", {320, 100, 320, {0, 0, 0}}, whole240},
        {"y beyond the destination's height", whole320, {300, 20, 240, {0, 0, 0}}},
        {"x minus the source's width", {-100, 100, 320, {0, 0, 0}}, whole240},
        // Cut before the narrowing to SDL's 16-bit rectangle, where it would be 10.
        {"x beyond the 16-bit range", {65546, 100, 320, {0, 0, 0}}, whole240},
        {"y further up than the source is high", whole320, {-150, 100, 240, {0, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both surfaces are new for each case, so the destination starts at 0 and pixels left by
        // the case before cannot pass for copied ones.
        SDL_Surface *src = coded(c.x.srcSize, c.y.srcSize);
        SDL_Surface *dest = rgb_surface(c.x.destSize, c.y.destSize);
        draw_blit_at(dest, src, c.x.offset, c.y.offset);
        expect_copy(dest, c.x.expected, c.y.expected);
        SDL_FreeSurface(src);
        SDL_FreeSurface(dest);
    }
}

TEST_F(DrawTest, BlitRegionCopiesTheRectangleItIsGiven)
{
    SDL_Surface *src = coded(100, 80);
    SDL_Surface *dest = rgb_surface(320, 240);
    // After the two surfaces come the destination corner (200, 150), the source corner (30, 40)
    // and the size 25 by 10. The six numbers all differ, so arguments taken in the wrong order
    // would show up as a misplaced or wrongly sized copy.
    draw_blit_region(dest, src, 200, 150, 30, 40, 25, 10);
    expect_copy(dest, Span{200, 25, 30}, Span{150, 10, 40});
    SDL_FreeSurface(src);
    SDL_FreeSurface(dest);
}

TEST_F(DrawTest, BlitCentredPlacesTheExtraPixelLeftAndAbove)
{
    struct Case {
        const char *name;
        int w, h, x, y;
        Span across, down;
    };
    // The corner is the centre minus half the size, rounded down: width 101 at x 160 starts at 160
    // - 50 = 110. An even width of 100 also starts at 110 and ends at 209, so 50 columns lie left
    // of the centre pixel and 49 right of it. At x 0 the 101 columns start at -50, which leaves
    // source columns 50 to 100.
    const Case cases[] = {
        {"odd width", 101, 20, 160, 45, {110, 101, 0}, {35, 20, 0}},
        {"odd height", 100, 21, 160, 120, {110, 100, 0}, {110, 21, 0}},
        {"clipped at the top-left corner", 101, 20, 0, 0, {0, 51, 50}, {0, 10, 10}},
        {"clipped at the bottom-right corner", 10, 10, 319, 239, {314, 6, 0}, {234, 6, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SDL_Surface *src = coded(c.w, c.h);
        SDL_Surface *dest = rgb_surface(320, 240);
        draw_blit_centred(dest, src, c.x, c.y);
        expect_copy(dest, c.across, c.down);
        SDL_FreeSurface(src);
        SDL_FreeSurface(dest);
    }
}

TEST_F(DrawTest, NullSourceDrawsNothing)
{
    // A colour other than black, so that clearing the destination would be noticed as well as
    // copying into it.
    fill_screen(10, 200, 30);
    const std::vector<uint8_t> before = snapshot(screen);
    draw_blit_region(screen, NULL, 0, 0, 0, 0, 320, 240);
    draw_blit_at(screen, NULL, 0, 0);
    draw_blit_centred(screen, NULL, 160, 120);
    EXPECT_TRUE(before == snapshot(screen));
}

// --- Boxes ---

TEST_F(DrawTest, OverlayBoxCoversBothCornersClippedToTheDisplay)
{
    struct Case {
        const char *name;
        int x, y, w, h;
        // Red is in the highest byte and alpha in the lowest: 0x00FF00FF is opaque green,
        // 0xFFFFFF80 half transparent white.
        uint32_t rgba;
        // The box reaches x + w and y + h inclusive, hence one more pixel each way than its size:
        // 5 by 3 at (10, 20) covers 6 by 4. From -5 with size 10 it reaches 5, and clipping leaves
        // columns 0 to 5, which are 6.
        SDL_Rect covered; // expected, after clipping; w 0 for none
    };
    const Case cases[] = {
        {"settings veil over the whole display", 0, 0, 320, 240, 0xFFFFFFCC, {0, 0, 320, 240}},
        {"opaque over the whole display", 0, 0, 320, 240, 0x00FF00FF, {0, 0, 320, 240}},
        {"both corners included", 10, 20, 5, 3, 0xFFFFFF80, {10, 20, 6, 4}},
        {"cut at the top-left", -5, -5, 10, 10, 0x00FF00FF, {0, 0, 6, 6}},
        {"wholly outside", 330, 10, 5, 5, 0x00FF00FF, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fill_screen(0, 0, 0);
        draw_overlay_box(screen, c.x, c.y, c.w, c.h, c.rgba);
        const Rgb black = {0, 0, 0};
        // The blended colour is not worked out here. The first covered pixel found sets it, and
        // the others must equal it, so uneven blending fails without tying the test to one
        // rounding.
        Rgb inside = black;
        int wrong = 0;
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
                bool in = x >= c.covered.x && x < c.covered.x + c.covered.w && y >= c.covered.y &&
                          y < c.covered.y + c.covered.h;
                Rgb got = screen_rgb(x, y);
                if (in && inside == black)
                    inside = got;
                // A covered pixel is wrong if it is still black or differs from the first one; a
                // pixel outside is wrong if it is anything but black. If nothing was drawn,
                // `inside` stays black and each covered pixel counts.
                if (in ? (got == black || !(got == inside)) : !(got == black))
                    ++wrong;
            }
        }
        EXPECT_EQ(0, wrong);
    }
}

TEST_F(DrawTest, FramedBoxWithOpaqueBorderCoversItsBands)
{
    // The loading screen's box: translucent white fill, opaque black border.
    fill_screen(0, 0, 255);
    draw_framed_box(screen, 30, 40, 260, 160, 0xFFFFFF90, 2, 0x000000FF);
    const Rgb blue = {0, 0, 255};
    const Rgb black = {0, 0, 0};
    // Sampled at the middle of the box instead of computed, because the fill is a blend with the
    // blue ground. The two assertions that follow make sure it can be told apart from ground and
    // border; otherwise the scan below could accept a missing region.
    const Rgb fill = screen_rgb(160, 120);
    ASSERT_FALSE(fill == blue);
    ASSERT_FALSE(fill == black);
    int wrong = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            // A border of 2 lies outside the box but also takes in its edge line: columns 28 to 30
            // on the left and, as 30 + 260 = 290, columns 290 to 292 on the right. Rows work the
            // same way around 40 and 200.
            bool sideBand = (x >= 28 && x <= 30) || (x >= 290 && x <= 292);
            bool endBand = (y >= 38 && y <= 40) || (y >= 200 && y <= 202);
            // Side bands run the full height, 38 to 202, while the top and bottom bands only run
            // from column 30 to 290. Together they close the corners.
            bool border = (sideBand && y >= 38 && y <= 202) || (endBand && x >= 30 && x <= 290);
            bool inFill = x >= 30 && x <= 290 && y >= 40 && y <= 200;
            // The border wins where it lies on the fill's edge, because it is opaque and so hides
            // the fill beneath it.
            Rgb want = border ? black : inFill ? fill : blue;
            Rgb got = screen_rgb(x, y);
            // The increment happens only on a mismatch, and only the first one prints its place;
            // the total is checked after the scan.
            if (!(got == want) && wrong++ == 0)
                ADD_FAILURE() << "first wrong pixel (" << x << ", " << y << ")";
        }
    }
    EXPECT_EQ(0, wrong);
}

TEST_F(DrawTest, FramedBoxBlendsATranslucentBorderOncePerBand)
{
    // Red ground, half-green fill, half-blue border: green shows the fill, and
    // every blend of the border adds blue and takes red away.
    fill_screen(255, 0, 0);
    draw_framed_box(screen, 30, 40, 260, 160, 0x00FF0080, 2, 0x0000FF80);
    struct Case {
        const char *name;
        int x, y;
        bool fill;
        // How many border bands cover the point. Columns 30 and 290 belong to a side band and also
        // to the top and bottom bands, so their ends are blended twice. Column 28 lies beyond the
        // ends of those bands and is blended once, even beside them.
        int borders;
    };
    const Case cases[] = {
        {"ground", 27, 100, false, 0},
        {"fill only", 31, 100, true, 0},
        {"fill only, right", 289, 199, true, 0},
        {"left band outside the fill", 29, 100, false, 1},
        {"top band outside the fill", 100, 39, false, 1},
        {"left band beside the top band", 28, 39, false, 1},
        {"fill's left column", 30, 100, true, 1},
        {"fill's bottom row", 100, 200, true, 1},
        {"column x in the top band", 30, 39, false, 2},
        {"column x + width in the bottom band", 290, 201, false, 2},
        {"fill's corner", 30, 40, true, 2},
        {"fill's far corner", 290, 200, true, 2},
    };
    std::vector<Rgb> seen;
    for (const Case &c : cases)
        seen.push_back(screen_rgb(c.x, c.y));
    for (size_t i = 0; i < seen.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        // Ground and border contain no green and neither ground nor fill contains blue, so green
        // above 0 proves the fill and blue above 0 proves at least one border blend.
        EXPECT_EQ(c.fill, seen[i].g > 0);
        EXPECT_EQ(c.borders > 0, seen[i].b > 0);
        for (size_t j = 0; j < seen.size(); ++j) {
            const Case &o = cases[j];
            // Points with and without fill start from different colours, so only points that agree
            // on it can be compared.
            if (o.fill != c.fill)
                continue;
            // Equal counts must give equal colours. Each further blend at about half alpha roughly
            // halves the red and moves the blue halfway to full, so over the bare ground red goes
            // from 255 to about 127 and then 63. The pair is met in both orders, so testing one
            // direction is enough.
            if (o.borders == c.borders) {
                EXPECT_TRUE(seen[i] == seen[j]) << "differs from " << o.name;
            } else if (o.borders < c.borders) {
                EXPECT_GT(seen[i].b, seen[j].b) << "no bluer than " << o.name;
                EXPECT_LT(seen[i].r, seen[j].r) << "no darker than " << o.name;
            }
        }
    }
}

// --- Text ---

// Every pixel of a rendered text as RGBA.
std::vector<SDL_Color> text_pixels(SDL_Surface *text)
{
    // Row by row from the top, so entry i lies in row i / w. SDL_Color has no alpha field, and its
    // `unused` byte carries the alpha instead. The text must have 4 bytes per pixel, as raw()
    // reads it.
    std::vector<SDL_Color> pixels;
    SDL_LockSurface(text);
    for (int y = 0; y < text->h; ++y) {
        for (int x = 0; x < text->w; ++x) {
            SDL_Color c;
            SDL_GetRGBA(raw(text, x, y), text->format, &c.r, &c.g, &c.b, &c.unused);
            pixels.push_back(c);
        }
    }
    SDL_UnlockSurface(text);
    return pixels;
}

TEST_F(DrawTest, TextTakesItsColourFromThePixelValue)
{
    struct Case {
        const char *name;
        uint32_t pixel; // in the display's 565 format
        Rgb rgb;
    };
    const Case cases[] = {
        {"black, as every screen draws", 0x0000, {0, 0, 0}},
        {"white", 0xFFFF, {255, 255, 255}},
        {"red", 0xF800, {255, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SDL_Surface *text = text_render(menuFont, screen->format, "HW", c.pixel);
        ASSERT_TRUE(text != NULL);
        ASSERT_EQ(4, text->format->BytesPerPixel);
        int ink = 0;
        int solid = 0;
        for (const SDL_Color &p : text_pixels(text)) {
            // Colour means nothing where the text is fully transparent, so only pixels with some
            // alpha are judged. Those on the soft edge of a glyph must have the full colour too,
            // with only their alpha lowered.
            if (p.unused == 0)
                continue;
            ++ink;
            solid += p.unused == 255;
            Rgb got = {p.r, p.g, p.b};
            EXPECT_TRUE(got == c.rgb) << (int)p.r << "," << (int)p.g << "," << (int)p.b;
            if (!(got == c.rgb))
                break;
        }
        // At least one pixel must be fully opaque and at least one fully transparent, so neither a
        // faint rendering nor a filled rectangle passes.
        EXPECT_GT(solid, 0);
        EXPECT_LT(ink, text->w * text->h);
        SDL_FreeSurface(text);
    }
}

TEST_F(DrawTest, TextIsTransparentAwayFromItsGlyphs)
{
    struct Case {
        const char *text;
        bool ink;
    };
    // A hyphen sits at mid-height, so its ink must stay clear of the first and last row. A space
    // has no ink at all, but unlike the empty text it still has to give a surface.
    const Case cases[] = {{"-", true}, {" ", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        SDL_Surface *text = text_render(menuFont, screen->format, c.text, 0);
        ASSERT_TRUE(text != NULL);
        std::vector<SDL_Color> pixels = text_pixels(text);
        int ink = 0;
        int inkOnEdgeRows = 0;
        for (size_t i = 0; i < pixels.size(); ++i) {
            if (pixels[i].unused == 0)
                continue;
            ++ink;
            int row = (int)i / text->w;
            inkOnEdgeRows += row == 0 || row == text->h - 1;
        }
        EXPECT_EQ(c.ink, ink > 0);
        EXPECT_EQ(0, inkOnEdgeRows);
        SDL_FreeSurface(text);
    }
}

TEST_F(DrawTest, EmptyTextGivesNoSurfaceAndDrawsNothing)
{
    EXPECT_TRUE(text_render(menuFont, screen->format, "", 0) == NULL);
    fill_screen(255, 255, 255);
    const std::vector<uint8_t> before = snapshot(screen);
    text_draw_centred(screen, menuFont, "", 160, 120);
    EXPECT_TRUE(before == snapshot(screen));
}

TEST_F(DrawTest, BytesAbove127RenderAsLatin1Characters)
{
    struct Case {
        const char *latin1;
        const char *utf8;
        const char *plain; // a different character that must look different
    };
    // A Latin-1 byte is the code point itself: 0xE9 is U+00E9, which UTF-8 writes as C3 A9. Passed
    // on as if it were UTF-8, the single byte would be malformed.
    const Case cases[] = {
        {"\xe9", "\xc3\xa9", "e"},
        {"\xfc", "\xc3\xbc", "u"},
        {"caf\xe9", "caf\xc3\xa9", "cafe"},
        {"\xa9", "\xc2\xa9", "c"},
    };
    const SDL_Color black = {0, 0, 0, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.utf8);
        SDL_Surface *got = text_render(menuFont, screen->format, c.latin1, 0);
        // The reference comes straight from SDL_ttf in the same font, so the comparison does not
        // depend on how the glyphs look.
        SDL_Surface *want = TTF_RenderUTF8_Blended(menuFont, c.utf8, black);
        SDL_Surface *plain = text_render(menuFont, screen->format, c.plain, 0);
        ASSERT_TRUE(got != NULL);
        ASSERT_TRUE(want != NULL);
        ASSERT_TRUE(plain != NULL);
        // Equal sizes are required before the loop below may use one index for both pixel lists.
        ASSERT_EQ(want->w, got->w);
        ASSERT_EQ(want->h, got->h);
        std::vector<SDL_Color> g = text_pixels(got), w = text_pixels(want), p = text_pixels(plain);
        int differ = 0;
        for (size_t i = 0; i < g.size(); ++i)
            differ += g[i].unused != w[i].unused;
        EXPECT_EQ(0, differ);
        // A different size already proves a different picture, and testing it first also keeps the
        // index within both lists. Only alpha is compared, since that is where the glyph's shape
        // is.
        bool samePlain = p.size() == g.size();
        for (size_t i = 0; samePlain && i < g.size(); ++i)
            samePlain = g[i].unused == p[i].unused;
        EXPECT_FALSE(samePlain);
        SDL_FreeSurface(got);
        SDL_FreeSurface(want);
        SDL_FreeSurface(plain);
    }
}

TEST_F(DrawTest, CentredTextIsBlackAndStaysInsideItsBox)
{
    int w = 0, h = 0;
    ASSERT_EQ(0, TTF_SizeText(menuFont, "Loading...", &w, &h));
    fill_screen(255, 255, 255);
    text_draw_centred(screen, menuFont, "Loading...", 160, 120);
    // The same rounding down as for a centred blit, so this is the exact rectangle that the text
    // may touch.
    const int left = 160 - w / 2, top = 120 - h / 2;
    int inked = 0, outside = 0, coloured = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            Rgb p = screen_rgb(x, y);
            if (p.r == 255 && p.g == 255 && p.b == 255)
                continue;
            ++inked;
            outside += x < left || x >= left + w || y < top || y >= top + h;
            // Grey within the 565 rounding: green keeps one bit more.
            coloured += p.r != p.b || abs(p.g - p.r) > 8;
        }
    }
    // Without a minimum of ink, a screen left wholly white would pass the two checks for 0.
    EXPECT_GT(inked, 50);
    EXPECT_EQ(0, outside);
    EXPECT_EQ(0, coloured);
}

} // namespace
