/* The console's SDL_gfx: the alpha-blended filled box. */
#include "SDL_gfxPrimitives.h"

/* One channel of a pixel moved towards the box colour by alpha / 256. */
static Uint32 blend_channel(Uint32 pixel, Uint32 colour, Uint32 mask, Uint32 alpha)
{
	/* Both values stay at their mask position, so the result needs no shifting back. With mask
	   0xF800, from 0, to 0xF800 and alpha 128, the sum gives 0x7C00, and the final mask drops the
	   fraction, leaving 0x7800. */
	Sint32 from = (Sint32)(pixel & mask), to = (Sint32)(colour & mask);
	return (Uint32)(from + (((to - from) * (Sint32)alpha) >> 8)) & mask;
}

static Uint32 read_pixel(const Uint8 *p, int bytes)
{
	switch (bytes) {
	case 1: return *p;
	case 2: return *(const Uint16 *)p;
	/* Lowest byte first, matching write_pixel. */
	case 3: return p[0] | (p[1] << 8) | (p[2] << 16);
	default: return *(const Uint32 *)p;
	}
}

static void write_pixel(Uint8 *p, int bytes, Uint32 value)
{
	switch (bytes) {
	case 1: *p = (Uint8)value; break;
	case 2: *(Uint16 *)p = (Uint16)value; break;
	case 3: p[0] = (Uint8)value; p[1] = (Uint8)(value >> 8); p[2] = (Uint8)(value >> 16); break;
	default: *(Uint32 *)p = value; break;
	}
}

int boxColor(SDL_Surface *dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint32 color)
{
	const SDL_PixelFormat *f = dst->format;
	Uint32 alpha = color & 0xFF, mapped;
	int left, right, top, bottom, x, y, bytes = f->BytesPerPixel;
	SDL_Rect box;

	/* The corners may come in either order. */
	left = x1 < x2 ? x1 : x2;
	right = x1 < x2 ? x2 : x1;
	top = y1 < y2 ? y1 : y2;
	bottom = y1 < y2 ? y2 : y1;
	if (left < dst->clip_rect.x) left = dst->clip_rect.x;
	if (top < dst->clip_rect.y) top = dst->clip_rect.y;
	/* Edges are inclusive, hence the - 1: a clip of x 0 and width 320 turns right 400 into 319. */
	if (right > dst->clip_rect.x + dst->clip_rect.w - 1) right = dst->clip_rect.x + dst->clip_rect.w - 1;
	if (bottom > dst->clip_rect.y + dst->clip_rect.h - 1) bottom = dst->clip_rect.y + dst->clip_rect.h - 1;
	if (left > right || top > bottom)
		return 0;

	mapped = SDL_MapRGBA(dst->format, (Uint8)(color >> 24), (Uint8)(color >> 16),
	                     (Uint8)(color >> 8), (Uint8)alpha);
	/* The blend divides by 256, so alpha 255 would stop short of the full colour (255 * 255 >> 8
	   is 254); a plain fill is exact. One-byte pixels are filled solid whatever the alpha. */
	if (alpha == 255 || bytes == 1) {
		box.x = (Sint16)left;
		box.y = (Sint16)top;
		box.w = (Uint16)(right - left + 1);
		box.h = (Uint16)(bottom - top + 1);
		return SDL_FillRect(dst, &box, mapped);
	}
	/* Only this path touches the pixels directly, so only it locks. */
	if (SDL_MUSTLOCK(dst) && SDL_LockSurface(dst) < 0)
		return -1;
	for (y = top; y <= bottom; ++y) {
		/* pitch counts bytes and may include row padding. */
		Uint8 *p = (Uint8 *)dst->pixels + y * dst->pitch + left * bytes;
		for (x = left; x <= right; ++x, p += bytes) {
			Uint32 pixel = read_pixel(p, bytes);
			Uint32 out = blend_channel(pixel, mapped, f->Rmask, alpha) |
			             blend_channel(pixel, mapped, f->Gmask, alpha) |
			             blend_channel(pixel, mapped, f->Bmask, alpha);
			/* Without an alpha mask, bits outside the three colour masks are written as 0. */
			if (f->Amask)
				out |= blend_channel(pixel, mapped, f->Amask, alpha);
			write_pixel(p, bytes, out);
		}
	}
	if (SDL_MUSTLOCK(dst))
		SDL_UnlockSurface(dst);
	return 0;
}

int boxRGBA(SDL_Surface *dst, Sint16 x1, Sint16 y1, Sint16 x2, Sint16 y2, Uint8 r, Uint8 g,
            Uint8 b, Uint8 a)
{
	/* The casts keep r << 24 out of signed int, which would overflow from r = 128. */
	return boxColor(dst, x1, y1, x2, y2,
	                ((Uint32)r << 24) | ((Uint32)g << 16) | ((Uint32)b << 8) | a);
}
