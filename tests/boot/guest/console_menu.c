/* Stand-in for the console's own menu program in the whole-boot test: says
   how it was started, shows a picture of its own on the framebuffer in the
   console's mode (or in whatever mode the framebuffer keeps), and when B is
   pressed runs the program on the card that /tmp/console-menu-run names, in
   its place, as the console's menu starts a program. Once its picture is
   shown it writes its name and its working directory to
   /tmp/console-menu-shown. */
#include <fcntl.h>
#include <limits.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#define GPIO_C_LEVEL 0xC0001184
#define PIN_B (1u << 13)

/* Eight bars, as 8-bit red, green and blue: the picture the test looks for. */
static const unsigned char bars[8][3] = {
	{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
	{255, 0, 255}, {255, 0, 0}, {0, 0, 255}, {0, 0, 0},
};

static uint32_t channel(unsigned value, const struct fb_bitfield *field)
{
	return (uint32_t)(value >> (8 - field->length)) << field->offset;
}

static void draw(void)
{
	struct fb_var_screeninfo var;
	struct fb_fix_screeninfo fix;
	unsigned char *fb;
	unsigned x, y;
	int fd = open("/dev/fb0", O_RDWR | O_CLOEXEC);

	if (fd < 0 || ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0) {
		printf("console menu: no framebuffer\n");
		return;
	}
	/* The console's mode, if the framebuffer takes it. */
	var.xres = var.xres_virtual = 320;
	var.yres = var.yres_virtual = 240;
	var.xoffset = var.yoffset = 0;
	var.bits_per_pixel = 16;
	var.red.length = 5;
	var.green.length = 6;
	var.blue.length = 5;
	var.activate = FB_ACTIVATE_NOW;
	ioctl(fd, FBIOPUT_VSCREENINFO, &var);
	if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0 || ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0 ||
	    (var.bits_per_pixel != 16 && var.bits_per_pixel != 32)) {
		printf("console menu: the framebuffer's mode is unusable\n");
		return;
	}
	fb = mmap(NULL, fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (fb == MAP_FAILED)
		return;
	for (y = 0; y < var.yres; ++y) {
		for (x = 0; x < var.xres; ++x) {
			const unsigned char *c = bars[x * 8 / var.xres];
			uint32_t pixel = channel(c[0], &var.red) | channel(c[1], &var.green) |
			                 channel(c[2], &var.blue);
			unsigned char *at = fb + (var.yoffset + y) * fix.line_length +
			                    x * (var.bits_per_pixel / 8);
			if (var.bits_per_pixel == 16)
				*(uint16_t *)at = (uint16_t)pixel;
			else
				*(uint32_t *)at = pixel;
		}
	}
	printf("console menu: shown at %ux%u, %u bits per pixel\n", var.xres, var.yres,
	       var.bits_per_pixel);
}

int main(int argc, char **argv)
{
	char dir[PATH_MAX], program[256];
	int tty, mem;
	FILE *named;
	struct timespec pause = {0, 20000000};

	if (!getcwd(dir, sizeof dir))
		dir[0] = '\0';
	printf("console menu: argument 0 \"%s\", %d more, in %s\n", argc > 0 ? argv[0] : "(none)",
	       argc > 0 ? argc - 1 : 0, dir);
	/* A graphical program: the terminal's text and cursor stay off its picture. */
	tty = open("/dev/tty0", O_RDWR | O_CLOEXEC);
	if (tty >= 0)
		ioctl(tty, KDSETMODE, KD_GRAPHICS);
	draw();
	fflush(stdout);
	/* For the test: shown, by what name and where. */
	named = fopen("/tmp/console-menu-shown", "w");
	if (named) {
		fprintf(named, "%s in %s\n", argc > 0 ? argv[0] : "", dir);
		fclose(named);
	}

	mem = open("/dev/mem", O_RDONLY | O_CLOEXEC);
	for (;;) {
		uint16_t level = 0xFFFF;
		if (mem < 0 || pread(mem, &level, 2, GPIO_C_LEVEL) != 2 || (level & PIN_B)) {
			nanosleep(&pause, NULL);
			continue;
		}
		named = fopen("/tmp/console-menu-run", "r");
		if (!named || !fgets(program, sizeof program, named)) {
			nanosleep(&pause, NULL);
			continue;
		}
		fclose(named);
		program[strcspn(program, "\n")] = '\0';
		unlink("/tmp/console-menu-run");
		printf("console menu: runs %s\n", program);
		fflush(stdout);
		if (chdir("/mnt/sd") == 0)
			execl("/bin/sh", "sh", program, (char *)NULL);
		printf("console menu: cannot run %s\n", program);
	}
}
