/* SDL 1.2 joystick driver for the GP2X: joystick 0 is the console's 19
   buttons, read as the pin levels of the SoC's GPIO ports through /dev/mem.
   Part of the console's SDL build, under SDL's licence (GNU LGPL 2.1 or later).

   The MMSP2's register block starts at physical 0xC0000000; the pin level
   registers are 16 bits wide and a pressed button reads as 0 (active low).
   Button numbers are the launcher's: 0-7 the stick's eight positions (up,
   then counter-clockwise), 8-15 START SELECT L R A B X Y, 16 VOL+, 17 VOL-,
   18 the stick's click. */
#include "SDL_config.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "SDL_error.h"
#include "SDL_events.h"
#include "SDL_joystick.h"
#include "../SDL_sysjoystick.h"
#include "../SDL_joystick_c.h"

#define GPIO_PAGE_BASE 0xC0001000UL /* the page that holds the pin levels */
#define GPIO_PAGE_SIZE 0x1000
#define GPIO_C_LEVEL 0x184 /* offsets within that page */
#define GPIO_D_LEVEL 0x186
#define GPIO_M_LEVEL 0x198
#define BUTTON_COUNT 19

/* register offset, bit: one row per button, in button number order */
static const struct {
	unsigned short reg;
	unsigned char bit;
} buttonPins[BUTTON_COUNT] = {
	{ GPIO_M_LEVEL, 0 }, { GPIO_M_LEVEL, 1 }, { GPIO_M_LEVEL, 2 },
	{ GPIO_M_LEVEL, 3 }, { GPIO_M_LEVEL, 4 }, { GPIO_M_LEVEL, 5 },
	{ GPIO_M_LEVEL, 6 }, { GPIO_M_LEVEL, 7 },
	{ GPIO_C_LEVEL, 8 }, { GPIO_C_LEVEL, 9 }, { GPIO_C_LEVEL, 10 },
	{ GPIO_C_LEVEL, 11 }, { GPIO_C_LEVEL, 12 }, { GPIO_C_LEVEL, 13 },
	{ GPIO_C_LEVEL, 14 }, { GPIO_C_LEVEL, 15 },
	{ GPIO_D_LEVEL, 7 }, { GPIO_D_LEVEL, 6 }, { GPIO_D_LEVEL, 11 },
};

static volatile unsigned char *gpioPage = NULL;

struct joystick_hwdata {
	Uint32 pressed; /* bit N: button N as last reported */
};

static Uint16 pin_levels(unsigned short reg)
{
	return *(volatile Uint16 *)(gpioPage + reg);
}

/* Maps the GPIO page once; without /dev/mem there is no joystick. */
int SDL_SYS_JoystickInit(void)
{
	int fd;
	void *page;

	if ( gpioPage ) {
		return 1;
	}
	fd = open("/dev/mem", O_RDONLY | O_CLOEXEC);
	if ( fd < 0 ) {
		SDL_SetError("GP2X buttons: cannot open /dev/mem");
		return 0;
	}
	page = mmap(NULL, GPIO_PAGE_SIZE, PROT_READ, MAP_SHARED, fd, (off_t)GPIO_PAGE_BASE);
	close(fd);
	if ( page == MAP_FAILED ) {
		SDL_SetError("GP2X buttons: cannot map the GPIO registers");
		return 0;
	}
	gpioPage = (volatile unsigned char *)page;
	return 1;
}

const char *SDL_SYS_JoystickName(int index)
{
	return index == 0 ? "GP2X buttons" : NULL;
}

int SDL_SYS_JoystickOpen(SDL_Joystick *joystick)
{
	if ( !gpioPage || joystick->index != 0 ) {
		SDL_SetError("No such joystick");
		return -1;
	}
	joystick->hwdata = (struct joystick_hwdata *)SDL_malloc(sizeof *joystick->hwdata);
	if ( !joystick->hwdata ) {
		SDL_OutOfMemory();
		return -1;
	}
	/* Nothing counts as pressed yet: a button held at start reports its press. */
	joystick->hwdata->pressed = 0;
	joystick->nbuttons = BUTTON_COUNT;
	joystick->naxes = 0;
	joystick->nhats = 0;
	joystick->nballs = 0;
	return 0;
}

void SDL_SYS_JoystickUpdate(SDL_Joystick *joystick)
{
	Uint16 c = pin_levels(GPIO_C_LEVEL), d = pin_levels(GPIO_D_LEVEL),
	       m = pin_levels(GPIO_M_LEVEL);
	Uint32 pressed = 0, changed;
	int i;

	for ( i = 0; i < BUTTON_COUNT; ++i ) {
		Uint16 level = buttonPins[i].reg == GPIO_C_LEVEL ? c
		             : buttonPins[i].reg == GPIO_D_LEVEL ? d : m;
		if ( !(level & (1u << buttonPins[i].bit)) ) {
			pressed |= 1u << i;
		}
	}
	changed = pressed ^ joystick->hwdata->pressed;
	joystick->hwdata->pressed = pressed;
	for ( i = 0; changed; ++i, changed >>= 1 ) {
		if ( changed & 1 ) {
			SDL_PrivateJoystickButton(joystick, (Uint8)i,
			    (pressed & (1u << i)) ? SDL_PRESSED : SDL_RELEASED);
		}
	}
}

void SDL_SYS_JoystickClose(SDL_Joystick *joystick)
{
	if ( joystick->hwdata ) {
		SDL_free(joystick->hwdata);
		joystick->hwdata = NULL;
	}
}

void SDL_SYS_JoystickQuit(void)
{
	if ( gpioPage ) {
		munmap((void *)gpioPage, GPIO_PAGE_SIZE);
		gpioPage = NULL;
	}
}
