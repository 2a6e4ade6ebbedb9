/* The console's SDL_image: PNG through libpng, JPEG through libjpeg, BMP
   through SDL; surfaces laid out as SDL_image 1.2 lays them out. */
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>
#include <png.h>

#include "SDL_image.h"

/* --- Recognising the formats --- */

/* Whether the first `size` bytes of src are `magic`; src stays where it was. */
static int starts_with(SDL_RWops *src, const unsigned char *magic, int size)
{
	/* The buffer bounds size at 4 bytes, so a longer magic needs a larger head. */
	unsigned char head[4];
	int start, same;

	if (!src)
		return 0;
	start = SDL_RWtell(src);
	/* A source shorter than size gives a short read, which counts as no match. */
	same = SDL_RWread(src, head, 1, size) == size && memcmp(head, magic, size) == 0;
	/* Rewinding lets the next recogniser, or the decoder, begin at the picture's first byte. */
	SDL_RWseek(src, start, RW_SEEK_SET);
	return same;
}

int IMG_isBMP(SDL_RWops *src)
{
	static const unsigned char magic[] = { 'B', 'M' };
	return starts_with(src, magic, sizeof magic);
}

int IMG_isJPG(SDL_RWops *src)
{
	/* Start of image, then the first marker. */
	static const unsigned char magic[] = { 0xFF, 0xD8, 0xFF };
	return starts_with(src, magic, sizeof magic);
}

int IMG_isPNG(SDL_RWops *src)
{
	/* Only half of the eight-byte PNG signature is compared, as much as head in starts_with can
	   hold. */
	static const unsigned char magic[] = { 0x89, 'P', 'N', 'G' };
	return starts_with(src, magic, sizeof magic);
}

/* --- PNG --- */

static void png_read_rw(png_structp png, png_bytep data, png_size_t size)
{
	SDL_RWops *src = (SDL_RWops *)png_get_io_ptr(png);
	/* libpng has no return value for a short read. png_error does not return but jumps to the
	   setjmp in IMG_LoadPNG_RW, which cleans up. */
	if (SDL_RWread(src, data, 1, (int)size) != (int)size)
		png_error(png, "Read error");
}

/* Returns a new surface that the caller frees, or NULL with src back where it was. The header and
   transparency choose the libpng transformations, these fix the surface's format, and the rows are
   then decoded straight into its pixels. */
SDL_Surface *IMG_LoadPNG_RW(SDL_RWops *src)
{
	png_structp png;
	png_infop info;
	png_uint_32 width, height, row;
	int depth, colour, interlace, channels, start, i;
	int key = -1;
	Uint32 rmask = 0, gmask = 0, bmask = 0, amask = 0;
	/* volatile: set before a longjmp may return here */
	SDL_Surface *volatile surface = NULL;
	png_bytep *volatile rows = NULL;

	if (!src)
		return NULL;
	start = SDL_RWtell(src);
	png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
	info = png ? png_create_info_struct(png) : NULL;
	if (!info) {
		IMG_SetError("Out of memory for a PNG decoder");
		/* Also reached when png itself is NULL, which libpng accepts here. */
		png_destroy_read_struct(&png, NULL, NULL);
		return NULL;
	}
	/* Every later png_error lands here, including those raised below for failed allocations.
	   surface and rows start as NULL, so whatever was not yet allocated is released harmlessly. */
	if (setjmp(png_jmpbuf(png))) {
		IMG_SetError("Error reading the PNG image");
		SDL_free(rows);
		SDL_FreeSurface(surface);
		png_destroy_read_struct(&png, &info, NULL);
		SDL_RWseek(src, start, RW_SEEK_SET);
		return NULL;
	}
	png_set_read_fn(png, src, png_read_rw);
	png_read_info(png, info);
	png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, NULL, NULL);

	png_set_strip_16(png);
	/* Palette indexes of 1, 2 or 4 bits are spread to one per byte, which gives an 8-bit surface. */
	png_set_packing(png);
	if (colour == PNG_COLOR_TYPE_GRAY)
		png_set_expand(png);
	/* One fully transparent palette entry, or one transparent colour, is a
	   colour key; any other transparency becomes an alpha channel. */
	if (png_get_valid(png, info, PNG_INFO_tRNS)) {
		int count;
		png_bytep trans;
		png_color_16p colours;
		png_get_tRNS(png, info, &trans, &count, &colours);
		if (colour == PNG_COLOR_TYPE_PALETTE) {
			int transparent = 0;
			/* Alphas 255, 0, 255 leave key at 1. Alphas 0, 0 count two transparent entries, and an
			   alpha of 128 stops the loop early with i below count; both of those cases expand the
			   palette to RGBA and drop the key. */
			for (i = 0; i < count; ++i) {
				if (trans[i] == 0) {
					if (transparent++ == 0)
						key = i;
				} else if (trans[i] != 255) {
					break;
				}
			}
			if (i < count || transparent > 1) {
				png_set_expand(png);
				key = -1;
			}
		} else {
			key = 0; /* mapped below, once the surface's format is known */
		}
	}
	if (colour == PNG_COLOR_TYPE_GRAY_ALPHA)
		png_set_gray_to_rgb(png);
	/* The transformations change depth, colour type and channels, so these are read again before
	   the surface is sized. An expanded palette, for example, now reports 8 bits and 4 channels,
	   hence 32 bits per pixel. */
	png_read_update_info(png, info);
	png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, NULL, NULL);
	channels = png_get_channels(png, info);
	if (colour != PNG_COLOR_TYPE_PALETTE && channels >= 3) {
		/* libpng stores red first in memory, which is the lowest byte of a little-endian pixel. */
		rmask = 0x000000FF;
		gmask = 0x0000FF00;
		bmask = 0x00FF0000;
		amask = channels == 4 ? 0xFF000000 : 0;
	}
	surface = SDL_AllocSurface(SDL_SWSURFACE, (int)width, (int)height, depth * channels, rmask,
	                           gmask, bmask, amask);
	if (!surface)
		png_error(png, "Out of memory for the picture");
	if (key >= 0) {
		if (colour != PNG_COLOR_TYPE_PALETTE) {
			png_color_16p c;
			png_bytep trans;
			int count;
			png_get_tRNS(png, info, &trans, &count, &c);
			if (depth == 8 && channels == 1)
				key = c->gray;
			else
				key = (int)SDL_MapRGB(surface->format, (Uint8)c->red, (Uint8)c->green,
				                      (Uint8)c->blue);
		}
		/* For a palette picture the key is the index itself; for RGB it is the mapped pixel value. */
		SDL_SetColorKey(surface, SDL_SRCCOLORKEY, (Uint32)key);
	}
	rows = (png_bytep *)SDL_malloc(sizeof(png_bytep) * height);
	if (!rows)
		png_error(png, "Out of memory for the rows");
	/* Rows are placed by pitch, since SDL may pad each row beyond width times the pixel size.
	   png_read_image needs all of them at once because an interlaced picture visits rows in
	   several passes. */
	for (row = 0; row < height; ++row)
		rows[row] = (png_bytep)surface->pixels + row * surface->pitch;
	png_read_image(png, rows);

	if (surface->format->palette) {
		SDL_Palette *palette = surface->format->palette;
		if (colour == PNG_COLOR_TYPE_GRAY) {
			palette->ncolors = 256;
			for (i = 0; i < 256; ++i)
				palette->colors[i].r = palette->colors[i].g = palette->colors[i].b = (Uint8)i;
		} else {
			png_colorp colours;
			int count;
			if (png_get_PLTE(png, info, &colours, &count)) {
				palette->ncolors = count;
				for (i = 0; i < count; ++i) {
					palette->colors[i].r = colours[i].red;
					palette->colors[i].g = colours[i].green;
					palette->colors[i].b = colours[i].blue;
				}
			}
		}
	}
	SDL_free(rows);
	png_destroy_read_struct(&png, &info, NULL);
	return surface;
}

/* --- JPEG --- */

struct jpeg_source {
	/* Must stay the first member: the callbacks cast cinfo->src back to the whole structure. */
	struct jpeg_source_mgr manager;
	SDL_RWops *src;
	JOCTET buffer[4096];
};

struct jpeg_failure {
	/* Must stay first too, since jpeg_fail casts cinfo->err to reach escape. */
	struct jpeg_error_mgr manager;
	jmp_buf escape;
};

static void jpeg_init_source(j_decompress_ptr cinfo)
{
	(void)cinfo;
}

/* Refills the whole buffer and returns TRUE even at the end of the data, so the decoder is never
   suspended. */
static boolean jpeg_fill_input(j_decompress_ptr cinfo)
{
	struct jpeg_source *source = (struct jpeg_source *)cinfo->src;
	int n = SDL_RWread(source->src, source->buffer, 1, sizeof source->buffer);
	if (n <= 0) {
		/* A truncated picture ends with an end-of-image marker. */
		source->buffer[0] = 0xFF;
		source->buffer[1] = JPEG_EOI;
		n = 2;
	}
	source->manager.next_input_byte = source->buffer;
	source->manager.bytes_in_buffer = (size_t)n;
	return TRUE;
}

static void jpeg_skip_input(j_decompress_ptr cinfo, long count)
{
	struct jpeg_source *source = (struct jpeg_source *)cinfo->src;
	/* With 100 bytes buffered, a skip of 5000 leaves 4900; a full refill of 4096 leaves 804, and
	   the next refill is advanced by 804. Past the end each refill yields two bytes, so the loop
	   still ends. */
	while (count > (long)source->manager.bytes_in_buffer) {
		count -= (long)source->manager.bytes_in_buffer;
		jpeg_fill_input(cinfo);
	}
	if (count > 0) {
		source->manager.next_input_byte += count;
		source->manager.bytes_in_buffer -= (size_t)count;
	}
}

static void jpeg_term_source(j_decompress_ptr cinfo)
{
	(void)cinfo;
}

static void jpeg_fail(j_common_ptr cinfo)
{
	/* libjpeg requires that error_exit does not return. */
	longjmp(((struct jpeg_failure *)cinfo->err)->escape, 1);
}

static void jpeg_quiet(j_common_ptr cinfo)
{
	(void)cinfo;
}

SDL_Surface *IMG_LoadJPG_RW(SDL_RWops *src)
{
	struct jpeg_decompress_struct cinfo;
	struct jpeg_failure failure;
	struct jpeg_source *source;
	SDL_Surface *volatile surface = NULL;
	int start;

	if (!src)
		return NULL;
	start = SDL_RWtell(src);
	/* The error manager and the jump target must be in place before jpeg_create_decompress, which
	   can itself report an error. */
	cinfo.err = jpeg_std_error(&failure.manager);
	failure.manager.error_exit = jpeg_fail;
	failure.manager.output_message = jpeg_quiet;
	if (setjmp(failure.escape)) {
		jpeg_destroy_decompress(&cinfo);
		SDL_FreeSurface(surface);
		SDL_RWseek(src, start, RW_SEEK_SET);
		IMG_SetError("Error reading the JPEG image");
		return NULL;
	}
	jpeg_create_decompress(&cinfo);
	/* The permanent pool lasts until jpeg_destroy_decompress, so source needs no free of its own
	   on any path. */
	source = (struct jpeg_source *)(*cinfo.mem->alloc_small)((j_common_ptr)&cinfo, JPOOL_PERMANENT,
	                                                         sizeof(struct jpeg_source));
	source->src = src;
	source->manager.init_source = jpeg_init_source;
	source->manager.fill_input_buffer = jpeg_fill_input;
	source->manager.skip_input_data = jpeg_skip_input;
	source->manager.resync_to_restart = jpeg_resync_to_restart;
	source->manager.term_source = jpeg_term_source;
	/* An empty buffer makes libjpeg call jpeg_fill_input for its first byte. */
	source->manager.bytes_in_buffer = 0;
	source->manager.next_input_byte = NULL;
	cinfo.src = &source->manager;

	jpeg_read_header(&cinfo, TRUE);
	/* libjpeg converts four-component pictures to CMYK but not to RGB, so that last step is done
	   by hand below. Greyscale comes out as RGB. */
	if (cinfo.num_components == 4) {
		cinfo.out_color_space = JCS_CMYK;
	} else {
		cinfo.out_color_space = JCS_RGB;
	}
	cinfo.quantize_colors = FALSE;
	/* Gives the output size before decompression starts, so that the surface can be allocated
	   first. */
	jpeg_calc_output_dimensions(&cinfo);
	surface = SDL_AllocSurface(SDL_SWSURFACE, (int)cinfo.output_width, (int)cinfo.output_height,
	                           24, 0x0000FF, 0x00FF00, 0xFF0000, 0);
	if (!surface) {
		jpeg_destroy_decompress(&cinfo);
		IMG_SetError("Out of memory for the picture");
		return NULL;
	}
	jpeg_start_decompress(&cinfo);
	if (cinfo.out_color_space == JCS_CMYK) {
		/* Adobe's inverted CMYK: each of R, G and B is its ink times black. */
		JSAMPROW line = (JSAMPROW)(*cinfo.mem->alloc_small)((j_common_ptr)&cinfo, JPOOL_IMAGE,
		                                                    cinfo.output_width * 4);
		while (cinfo.output_scanline < cinfo.output_height) {
			/* Taken before the read, because jpeg_read_scanlines advances output_scanline. */
			Uint8 *out = (Uint8 *)surface->pixels + cinfo.output_scanline * surface->pitch;
			JDIMENSION x;
			jpeg_read_scanlines(&cinfo, &line, 1);
			for (x = 0; x < cinfo.output_width; ++x) {
				const JSAMPLE *ink = line + x * 4;
				/* Stored values are inverted, 255 meaning no ink: 200 with black at 128 gives 200
				   * 128 / 255 = 100. */
				out[x * 3] = (Uint8)(ink[0] * ink[3] / 255);
				out[x * 3 + 1] = (Uint8)(ink[1] * ink[3] / 255);
				out[x * 3 + 2] = (Uint8)(ink[2] * ink[3] / 255);
			}
		}
	} else {
		while (cinfo.output_scanline < cinfo.output_height) {
			JSAMPROW row = (JSAMPROW)surface->pixels + cinfo.output_scanline * surface->pitch;
			jpeg_read_scanlines(&cinfo, &row, 1);
		}
	}
	jpeg_finish_decompress(&cinfo);
	jpeg_destroy_decompress(&cinfo);
	return surface;
}

/* --- BMP --- */

SDL_Surface *IMG_LoadBMP_RW(SDL_RWops *src)
{
	/* The 0 keeps src open; closing it is left to the caller, as with the other decoders. */
	return src ? SDL_LoadBMP_RW(src, 0) : NULL;
}

/* --- Loading by content --- */

typedef int (*Recognise)(SDL_RWops *);
typedef SDL_Surface *(*Decode)(SDL_RWops *);

/* name, recogniser, decoder */
static const struct {
	const char *name;
	Recognise is;
	Decode load;
} formats[] = {
	{ "PNG", IMG_isPNG, IMG_LoadPNG_RW },
	{ "JPG", IMG_isJPG, IMG_LoadJPG_RW },
	{ "BMP", IMG_isBMP, IMG_LoadBMP_RW },
};

int IMG_Init(int flags)
{
	/* JPG and TIF together (1 | 4) return 1. Nothing is set up here, so loading does not depend on
	   this call. */
	return flags & (IMG_INIT_JPG | IMG_INIT_PNG);
}

void IMG_Quit(void)
{
}

/* With freesrc set, src is closed whether or not a picture was loaded. */
SDL_Surface *IMG_LoadTyped_RW(SDL_RWops *src, int freesrc, char *type)
{
	SDL_Surface *image = NULL;
	unsigned i;
	int found = 0;

	(void)type;
	if (!src) {
		IMG_SetError("Passed a NULL data source");
		return NULL;
	}
	/* The first format recognised is final: if its decoder fails, no other is tried. */
	for (i = 0; i < sizeof formats / sizeof formats[0] && !found; ++i) {
		if (formats[i].is(src)) {
			found = 1;
			image = formats[i].load(src);
		}
	}
	/* Set only when nothing matched, so a decoder's own error message is kept. */
	if (!found)
		IMG_SetError("Unsupported image format");
	if (freesrc)
		SDL_RWclose(src);
	return image;
}

SDL_Surface *IMG_Load_RW(SDL_RWops *src, int freesrc)
{
	return IMG_LoadTyped_RW(src, freesrc, NULL);
}

SDL_Surface *IMG_Load(const char *file)
{
	SDL_RWops *src = SDL_RWFromFile(file, "rb");
	/* The source was opened here, so the loader is told to close it. */
	return src ? IMG_Load_RW(src, 1) : NULL;
}
