/* The console's SDL_image: the SDL_image 1.2 calls for PNG, JPEG and BMP
   pictures, on libpng, libjpeg and SDL's own BMP reader. */
#ifndef _SDL_IMAGE_H
#define _SDL_IMAGE_H

#include "SDL.h"
#include "begin_code.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SDL_IMAGE_MAJOR_VERSION 1
#define SDL_IMAGE_MINOR_VERSION 2
#define SDL_IMAGE_PATCHLEVEL 12

typedef enum { IMG_INIT_JPG = 1, IMG_INIT_PNG = 2, IMG_INIT_TIF = 4, IMG_INIT_WEBP = 8 } IMG_InitFlags;

/* Returns the flags of the formats given that this build reads (JPG, PNG). */
extern DECLSPEC int SDLCALL IMG_Init(int flags);
extern DECLSPEC void SDLCALL IMG_Quit(void);

/* The format is found from the content; type ("PNG", "JPG", "BMP") only
   says which to try first. */
extern DECLSPEC SDL_Surface *SDLCALL IMG_LoadTyped_RW(SDL_RWops *src, int freesrc, char *type);
extern DECLSPEC SDL_Surface *SDLCALL IMG_Load(const char *file);
extern DECLSPEC SDL_Surface *SDLCALL IMG_Load_RW(SDL_RWops *src, int freesrc);

/* Each leaves src where it was. */
extern DECLSPEC int SDLCALL IMG_isBMP(SDL_RWops *src);
extern DECLSPEC int SDLCALL IMG_isJPG(SDL_RWops *src);
extern DECLSPEC int SDLCALL IMG_isPNG(SDL_RWops *src);

extern DECLSPEC SDL_Surface *SDLCALL IMG_LoadBMP_RW(SDL_RWops *src);
extern DECLSPEC SDL_Surface *SDLCALL IMG_LoadJPG_RW(SDL_RWops *src);
extern DECLSPEC SDL_Surface *SDLCALL IMG_LoadPNG_RW(SDL_RWops *src);

#define IMG_SetError SDL_SetError
#define IMG_GetError SDL_GetError

#ifdef __cplusplus
}
#endif
#include "close_code.h"

#endif
