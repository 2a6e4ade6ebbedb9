/* The console's SDL_ttf: the SDL_ttf 2.0 calls for opening TrueType fonts and
   rendering Latin-1 text blended, on FreeType. */
#ifndef _SDL_TTF_H
#define _SDL_TTF_H

#include "SDL.h"
#include "begin_code.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SDL_TTF_MAJOR_VERSION 2
#define SDL_TTF_MINOR_VERSION 0
#define SDL_TTF_PATCHLEVEL 11

typedef struct _TTF_Font TTF_Font;

extern DECLSPEC int SDLCALL TTF_Init(void);
extern DECLSPEC int SDLCALL TTF_WasInit(void);
extern DECLSPEC void SDLCALL TTF_Quit(void);

/* ptsize is in points at 72 dpi, that is in pixels. */
extern DECLSPEC TTF_Font *SDLCALL TTF_OpenFont(const char *file, int ptsize);
extern DECLSPEC TTF_Font *SDLCALL TTF_OpenFontRW(SDL_RWops *src, int freesrc, int ptsize);
extern DECLSPEC TTF_Font *SDLCALL TTF_OpenFontIndex(const char *file, int ptsize, long index);
extern DECLSPEC TTF_Font *SDLCALL TTF_OpenFontIndexRW(SDL_RWops *src, int freesrc, int ptsize,
                                                      long index);
extern DECLSPEC void SDLCALL TTF_CloseFont(TTF_Font *font);

extern DECLSPEC int SDLCALL TTF_FontHeight(const TTF_Font *font);
extern DECLSPEC int SDLCALL TTF_FontAscent(const TTF_Font *font);
extern DECLSPEC int SDLCALL TTF_FontDescent(const TTF_Font *font);
extern DECLSPEC int SDLCALL TTF_FontLineSkip(const TTF_Font *font);

/* Text is Latin-1. */
extern DECLSPEC int SDLCALL TTF_SizeText(TTF_Font *font, const char *text, int *w, int *h);
/* A 32-bit ARGB surface of the text in fg, its coverage in the alpha channel. */
extern DECLSPEC SDL_Surface *SDLCALL TTF_RenderText_Blended(TTF_Font *font, const char *text,
                                                           SDL_Color fg);

#define TTF_SetError SDL_SetError
#define TTF_GetError SDL_GetError

#ifdef __cplusplus
}
#endif
#include "close_code.h"

#endif
