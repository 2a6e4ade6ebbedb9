/* The console's SDL_ttf: TrueType fonts through FreeType, read from an
   SDL_RWops, and Latin-1 text rendered blended with SDL_ttf 2.0's metrics. */
#include <ft2build.h>
#include FT_FREETYPE_H

#include "SDL_ttf.h"

/* 26.6 fixed point to whole pixels */
#define FT_FLOOR(x) (((x) & -64) / 64)
#define FT_CEIL(x) ((((x) + 63) & -64) / 64)

/* One Latin-1 character: its metrics, and its coverage once rendered. */
typedef struct {
	int loaded;
	FT_UInt index;
	int minx, maxx, miny, maxy, yoffset, advance;
	int rows, width, pitch;
	Uint8 *coverage;
} Glyph;

struct _TTF_Font {
	FT_Face face;
	FT_StreamRec stream;
	SDL_RWops *src;
	int freesrc;
	long start; /* where the font begins in src */
	int ascent, descent, height, lineskip;
	int kerning;
	Glyph glyphs[256];
};

static FT_Library library = NULL;
static int initCount = 0;

int TTF_Init(void)
{
	if (initCount == 0 && FT_Init_FreeType(&library) != 0) {
		TTF_SetError("Couldn't init FreeType engine");
		return -1;
	}
	++initCount;
	return 0;
}

int TTF_WasInit(void)
{
	return initCount;
}

void TTF_Quit(void)
{
	if (initCount > 0 && --initCount == 0) {
		FT_Done_FreeType(library);
		library = NULL;
	}
}

static unsigned long read_stream(FT_Stream stream, unsigned long offset, unsigned char *buffer,
                                 unsigned long count)
{
	TTF_Font *font = (TTF_Font *)stream->descriptor.pointer;
	if (SDL_RWseek(font->src, (int)(font->start + (long)offset), RW_SEEK_SET) < 0)
		return count ? 0 : 1; /* a seek reports failure as non-zero */
	if (count == 0)
		return 0;
	return (unsigned long)SDL_RWread(font->src, buffer, 1, (int)count);
}

/* The first Unicode (or Windows symbol) map of the font, as SDL_ttf takes;
   FreeType's own choice stays where there is none. */
static void select_unicode_map(FT_Face face)
{
	int i;
	for (i = 0; i < face->num_charmaps; ++i) {
		const FT_CharMap map = face->charmaps[i];
		if ((map->platform_id == 3 && (map->encoding_id == 1 || map->encoding_id == 0)) ||
		    (map->platform_id == 2 && map->encoding_id == 1) || map->platform_id == 0) {
			FT_Set_Charmap(face, map);
			return;
		}
	}
}

TTF_Font *TTF_OpenFontIndexRW(SDL_RWops *src, int freesrc, int ptsize, long index)
{
	TTF_Font *font;
	FT_Open_Args args;
	FT_Fixed scale;
	long end;

	if (!library) {
		TTF_SetError("Library not initialized");
		if (src && freesrc)
			SDL_RWclose(src);
		return NULL;
	}
	if (!src) {
		TTF_SetError("Passed a NULL font source");
		return NULL;
	}
	font = (TTF_Font *)SDL_malloc(sizeof *font);
	if (!font) {
		TTF_SetError("Out of memory");
		if (freesrc)
			SDL_RWclose(src);
		return NULL;
	}
	SDL_memset(font, 0, sizeof *font);
	font->src = src;
	font->freesrc = freesrc;
	font->start = SDL_RWtell(src);
	end = SDL_RWseek(src, 0, RW_SEEK_END);
	if (font->start < 0 || end < font->start) {
		TTF_SetError("Can't seek in the font");
		TTF_CloseFont(font);
		return NULL;
	}
	font->stream.size = (unsigned long)(end - font->start);
	font->stream.descriptor.pointer = font;
	font->stream.read = read_stream;
	SDL_memset(&args, 0, sizeof args);
	args.flags = FT_OPEN_STREAM;
	args.stream = &font->stream;
	if (FT_Open_Face(library, &args, index, &font->face) != 0) {
		TTF_SetError("Couldn't load font file");
		TTF_CloseFont(font);
		return NULL;
	}
	select_unicode_map(font->face);
	if (!FT_IS_SCALABLE(font->face) || FT_Set_Char_Size(font->face, 0, ptsize * 64, 0, 0) != 0) {
		TTF_SetError("Couldn't set font size");
		TTF_CloseFont(font);
		return NULL;
	}
	scale = font->face->size->metrics.y_scale;
	font->ascent = FT_CEIL(FT_MulFix(font->face->ascender, scale));
	font->descent = FT_CEIL(FT_MulFix(font->face->descender, scale));
	font->height = font->ascent - font->descent + 1; /* the baseline's row */
	font->lineskip = FT_CEIL(FT_MulFix(font->face->height, scale));
	font->kerning = FT_HAS_KERNING(font->face) ? 1 : 0;
	return font;
}

TTF_Font *TTF_OpenFontRW(SDL_RWops *src, int freesrc, int ptsize)
{
	return TTF_OpenFontIndexRW(src, freesrc, ptsize, 0);
}

TTF_Font *TTF_OpenFontIndex(const char *file, int ptsize, long index)
{
	SDL_RWops *src = SDL_RWFromFile(file, "rb");
	return src ? TTF_OpenFontIndexRW(src, 1, ptsize, index) : NULL;
}

TTF_Font *TTF_OpenFont(const char *file, int ptsize)
{
	return TTF_OpenFontIndex(file, ptsize, 0);
}

void TTF_CloseFont(TTF_Font *font)
{
	int i;

	if (!font)
		return;
	for (i = 0; i < 256; ++i)
		SDL_free(font->glyphs[i].coverage);
	if (font->face)
		FT_Done_Face(font->face);
	if (font->freesrc)
		SDL_RWclose(font->src);
	SDL_free(font);
}

int TTF_FontHeight(const TTF_Font *font)
{
	return font->height;
}

int TTF_FontAscent(const TTF_Font *font)
{
	return font->ascent;
}

int TTF_FontDescent(const TTF_Font *font)
{
	return font->descent;
}

int TTF_FontLineSkip(const TTF_Font *font)
{
	return font->lineskip;
}

/* The glyph of Latin-1 character ch, loaded and rendered on first use. */
static const Glyph *glyph_of(TTF_Font *font, unsigned char ch)
{
	Glyph *glyph = &font->glyphs[ch];
	FT_GlyphSlot slot;
	const FT_Glyph_Metrics *metrics;
	int row;

	if (glyph->loaded)
		return glyph;
	glyph->index = FT_Get_Char_Index(font->face, ch);
	if (FT_Load_Glyph(font->face, glyph->index, FT_LOAD_DEFAULT) != 0)
		return NULL;
	slot = font->face->glyph;
	metrics = &slot->metrics;
	glyph->minx = FT_FLOOR(metrics->horiBearingX);
	glyph->maxx = glyph->minx + FT_CEIL(metrics->width);
	glyph->maxy = FT_FLOOR(metrics->horiBearingY);
	glyph->miny = glyph->maxy - FT_CEIL(metrics->height);
	glyph->yoffset = font->ascent - glyph->maxy;
	glyph->advance = FT_CEIL(metrics->horiAdvance);
	if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0)
		return NULL;
	glyph->rows = (int)slot->bitmap.rows;
	glyph->width = (int)slot->bitmap.width;
	glyph->pitch = glyph->width;
	if (glyph->rows > 0 && glyph->width > 0) {
		glyph->coverage = (Uint8 *)SDL_malloc((size_t)glyph->rows * glyph->pitch);
		if (!glyph->coverage)
			return NULL;
		for (row = 0; row < glyph->rows; ++row) {
			const unsigned char *from = slot->bitmap.buffer + row * slot->bitmap.pitch;
			if (slot->bitmap.pitch < 0)
				from = slot->bitmap.buffer + (glyph->rows - 1 - row) * -slot->bitmap.pitch;
			SDL_memcpy(glyph->coverage + row * glyph->pitch, from, (size_t)glyph->width);
		}
	}
	glyph->loaded = 1;
	return glyph;
}

static int kerning_between(TTF_Font *font, FT_UInt previous, FT_UInt index)
{
	FT_Vector delta;
	if (!font->kerning || !previous || !index ||
	    FT_Get_Kerning(font->face, previous, index, FT_KERNING_DEFAULT, &delta) != 0)
		return 0;
	return (int)(delta.x >> 6);
}

int TTF_SizeText(TTF_Font *font, const char *text, int *w, int *h)
{
	const unsigned char *ch;
	int x = 0, minx = 0, maxx = 0, miny = 0, z;
	FT_UInt previous = 0;

	for (ch = (const unsigned char *)text; *ch; ++ch) {
		const Glyph *glyph = glyph_of(font, *ch);
		if (!glyph) {
			TTF_SetError("Couldn't find glyph");
			return -1;
		}
		x += kerning_between(font, previous, glyph->index);
		z = x + glyph->minx;
		if (minx > z)
			minx = z;
		z = x + (glyph->advance > glyph->maxx ? glyph->advance : glyph->maxx);
		if (maxx < z)
			maxx = z;
		if (miny > glyph->miny)
			miny = glyph->miny;
		x += glyph->advance;
		previous = glyph->index;
	}
	if (w)
		*w = maxx - minx;
	/* A glyph may reach below the font's descent: the text is then taller. */
	if (h)
		*h = font->ascent - miny > font->height ? font->ascent - miny : font->height;
	return 0;
}

/* Blended text as SDL_ttf 2.0 draws it, so that both builds show the same
   pixels: each glyph's coverage is ORed into the alpha of the pixels it
   covers (where glyphs overlap, the alphas' bits combine), a glyph is drawn
   no wider than its metrics (maxx - minx), and its rows run on in memory
   order, so that a glyph that reaches past the right edge continues at the
   left of the next row. Only coverage that would fall outside the surface is
   dropped. */
SDL_Surface *TTF_RenderText_Blended(TTF_Font *font, const char *text, SDL_Color fg)
{
	const unsigned char *ch;
	SDL_Surface *surface;
	Uint32 colour = ((Uint32)fg.r << 16) | ((Uint32)fg.g << 8) | fg.b;
	Uint32 *pixels;
	long size;
	int width, height, x = 0, row, col, columns;
	FT_UInt previous = 0;

	if (TTF_SizeText(font, text, &width, &height) < 0)
		return NULL;
	if (width == 0) {
		TTF_SetError("Text has zero width");
		return NULL;
	}
	surface = SDL_AllocSurface(SDL_SWSURFACE, width, height, 32, 0x00FF0000, 0x0000FF00,
	                           0x000000FF, 0xFF000000);
	if (!surface)
		return NULL;
	/* The text's colour everywhere, with no coverage yet. */
	SDL_FillRect(surface, NULL, colour);
	pixels = (Uint32 *)surface->pixels;
	size = (long)(surface->pitch / 4) * surface->h;
	for (ch = (const unsigned char *)text; *ch; ++ch) {
		const Glyph *glyph = glyph_of(font, *ch);
		x += kerning_between(font, previous, glyph->index);
		/* A first glyph that reaches left of its origin starts at column 0. */
		if (ch == (const unsigned char *)text && glyph->minx < 0)
			x -= glyph->minx;
		columns = glyph->width < glyph->maxx - glyph->minx ? glyph->width
		                                                   : glyph->maxx - glyph->minx;
		for (row = 0; row < glyph->rows; ++row) {
			int y = row + glyph->yoffset;
			const Uint8 *src = glyph->coverage + row * glyph->pitch;
			long at = (long)y * (surface->pitch / 4) + x + glyph->minx;
			if (y < 0 || y >= surface->h)
				continue;
			for (col = 0; col < columns; ++col, ++at) {
				if (at >= 0 && at < size)
					pixels[at] |= colour | ((Uint32)src[col] << 24);
			}
		}
		x += glyph->advance;
		previous = glyph->index;
	}
	return surface;
}
