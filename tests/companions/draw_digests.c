/* Draws what the launcher asks of SDL_ttf and SDL_gfx (blended text at its
   font sizes, alpha-blended boxes on its 16-bit screen) and prints a digest
   of every result, one line each. Built twice: on the console's own
   companions (sdk/companions) and on Debian's libraries; the two
   lists must be equal, or the console's frames would differ from the PC's.
   Usage: draw_digests FONT */
#include <stdio.h>
#include <string.h>

#include "SDL.h"
#include "SDL_gfxPrimitives.h"
#include "SDL_ttf.h"

/* FNV-1a over the rows' pixels, padding left out. */
static unsigned long long digest(const SDL_Surface *surface)
{
	unsigned long long hash = 14695981039346656037ULL;
	int row, i, bytes = surface->w * surface->format->BytesPerPixel;
	for (row = 0; row < surface->h; ++row) {
		const Uint8 *p = (const Uint8 *)surface->pixels + row * surface->pitch;
		for (i = 0; i < bytes; ++i)
			hash = (hash ^ p[i]) * 1099511628211ULL;
	}
	return hash;
}

/* The launcher's texts, pairs that kern or overlap, glyphs that reach left
   of their origin or below the font's descent, and every Latin-1 letter. */
static const char *const texts[] = {
	"Loading...", "Page 1/1", "Page 12/21", "No shortcuts found or", "no SD card mounted...",
	"CPU clock frequency: 200 Mhz", "LCD timing prescaler: -3", "Battery charge: Medium",
	"Increase CPU clock frequency", "Decrease LCD timing prescaler", "Another World",
	"Caf\xe9 Wave", "Tyrian 2000", "AVAVAV WAWA To Ty Yo LT", "ffi fl ff tt rr", "j", "jjj",
	"/j|g", "\xff\xe7q\xfe", "_", ".", "W", "\x7f\x80\x9f", "a b  c   d", "\xc5ngstr\xf6m \xc6\xd8\xdf",
	" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~",
	"\xa0\xa1\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9\xaa\xab\xac\xad\xae\xaf\xb0\xb1\xb2\xb3\xb4\xb5\xb6\xb7"
	"\xb8\xb9\xba\xbb\xbc\xbd\xbe\xbf\xc0\xc1\xc2\xc3\xc4\xc5\xc6\xc7\xc8\xc9\xca\xcb\xcc\xcd\xce\xcf"
	"\xd0\xd1\xd2\xd3\xd4\xd5\xd6\xd7\xd8\xd9\xda\xdb\xdc\xdd\xde\xdf\xe0\xe1\xe2\xe3\xe4\xe5\xe6\xe7"
	"\xe8\xe9\xea\xeb\xec\xed\xee\xef\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9\xfa\xfb\xfc\xfd\xfe\xff",
};
static const int sizes[] = {9, 15, 22, 25, 40};

/* left, top, right, bottom, colour 0xRRGGBBAA: the highlight and loading
   boxes and their borders, other alphas and colours, swapped corners, boxes
   partly or wholly off the surface. */
static const struct {
	Sint16 x1, y1, x2, y2;
	Uint32 colour;
} boxes[] = {
	{30, 40, 289, 199, 0xFFFFFF90}, {30, 40, 289, 41, 0x000000FF}, {10, 60, 120, 80, 0x00000090},
	{0, 0, 319, 239, 0xFFFFFFE6}, {5, 5, 50, 50, 0x12345601}, {5, 5, 50, 50, 0xFEDCBA7F},
	{50, 50, 5, 5, 0x80FF0040}, {-20, -20, 40, 30, 0x00FF00C0}, {300, 200, 400, 300, 0xFF000080},
	{400, 10, 500, 20, 0xFFFFFF90}, {7, 9, 7, 9, 0x0000FFFE}, {0, 100, 319, 100, 0xFFFFFF00},
};

int main(int argc, char **argv)
{
	SDL_Surface *screen;
	unsigned i, j;
	int x, y;

	if (argc != 2 || SDL_Init(0) < 0 || TTF_Init() < 0) {
		fprintf(stderr, "usage: draw_digests FONT\n");
		return 2;
	}
	for (i = 0; i < sizeof sizes / sizeof *sizes; ++i) {
		TTF_Font *font = TTF_OpenFont(argv[1], sizes[i]);
		SDL_Color black = {0, 0, 0, 0}, colour = {0x12, 0xAB, 0xEF, 0};
		if (!font) {
			fprintf(stderr, "cannot open %s\n", argv[1]);
			return 2;
		}
		for (j = 0; j < sizeof texts / sizeof *texts; ++j) {
			SDL_Surface *text = TTF_RenderText_Blended(font, texts[j], j % 2 ? colour : black);
			int w = -1, h = -1;
			TTF_SizeText(font, texts[j], &w, &h);
			if (text)
				printf("text %d pt %u: size %dx%d, surface %dx%d, %d bits, %016llx\n", sizes[i], j,
				       w, h, text->w, text->h, text->format->BitsPerPixel, digest(text));
			else
				printf("text %d pt %u: size %dx%d, no surface\n", sizes[i], j, w, h);
			SDL_FreeSurface(text);
		}
		TTF_CloseFont(font);
	}

	/* The launcher's screen format, with a pattern under every box. */
	screen = SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 16, 0xF800, 0x07E0, 0x001F, 0);
	if (!screen)
		return 2;
	for (i = 0; i < sizeof boxes / sizeof *boxes; ++i) {
		for (y = 0; y < screen->h; ++y)
			for (x = 0; x < screen->w; ++x)
				((Uint16 *)((Uint8 *)screen->pixels + y * screen->pitch))[x] =
				    (Uint16)(x * 205 + y * 273);
		boxColor(screen, boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2, boxes[i].colour);
		printf("box %u: %016llx\n", i, digest(screen));
	}
	SDL_FreeSurface(screen);
	TTF_Quit();
	SDL_Quit();
	return 0;
}
