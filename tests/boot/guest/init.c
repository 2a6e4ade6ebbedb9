/* /init of the whole-boot test: lays the console out on the emulated board,
   starts the console's boot menu as the firmware does, and carries out the
   test's commands, which arrive as lines on the serial console.

   The console as its programs see it:
   - /dev/mem: a sparse file of 0xC0010000 bytes whose byte 0xC0000000 + X is
     register X (nothing is mapped at 0xC0000000 on this board, and reads of
     0 would hold every active-low button); the buttons' pin levels start at
     0xFFFF (nothing pressed), the screen lit; the screen-blanking output (port
     H, bit 2) is wired to its pin level as on the console: every wait copies
     the one into the other;
   - /dev/batt: a FIFO kept fed with one battery reading at a time;
   - the card: /card bound on /mnt/sd;
   - /usr/gp2x from the initramfs, with the stand-in console menu as gp2xmenu.

   Commands, one a line; each answer line starts with "@@", and the last one
   is "@@ done STATUS":
     start [TTY]        starts /usr/gp2x/gp2xmenu in /usr/gp2x, as the firmware does;
                        with TTY as its input and controlling terminal, as an
                        init starts a program on a terminal
     stop               ends every process but this one, and puts the terminals
                        back as a restart would
     card in|out        mounts the card at /mnt/sd, or takes it away
     tap PIN frame      holds the button on PIN until the picture changes
     tap PIN file PATH  holds the button on PIN until PATH exists
     wait PATH TEXT     waits until the file PATH holds TEXT
     batt N             the battery reads N from now on
     hold PIN MS        holds the button on PIN for MS milliseconds
     clock S            steps the wall clock S seconds forward
     peek REG           the register at offset REG (hex), after "@@>"
     blanking           the blanking line after "@@>": its output bit, its level
                        bit (1: lit) and how often the level followed the output
     sh COMMAND         runs COMMAND with /bin/sh; each line of its output after "@@>"
     reboot             syncs and restarts the board (qemu -no-reboot then ends)
   A PIN is a button's level register (hex offset) and bit, "1198 6": the test
   holds the one table of which button is on which pin. */
#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define MEM_SIZE 0xC0010000ULL
#define BLOCK_BASE 0xC0000000ULL
#define GPIO_C_LEVEL 0x1184
#define GPIO_D_LEVEL 0x1186
#define GPIO_M_LEVEL 0x1198
#define GPIO_H_OUT 0x106E
#define GPIO_H_LEVEL 0x118E
#define SCREEN_LIT 0x0004

/* The registers that hold the buttons' pin levels. */
static const unsigned short buttonLevels[] = {GPIO_C_LEVEL, GPIO_D_LEVEL, GPIO_M_LEVEL};

/* A button's pin: one bit of a level register. */
struct pin {
	unsigned reg, bit;
};

/* Patience for one command; how often a wait looks. A press ends as soon as
   its effect shows: the launcher acts again on a button still held after the
   100 ms pause that follows each frame. */
#define TIMEOUT_MS 30000
#define POLL_MS 8

static int memFd = -1, battFd = -1, fbFd = -1;
static unsigned battReading = 700;
static unsigned blankingChanges;
static const uint32_t *fb;
static uint32_t *fbSeen;
static size_t fbSize;

/* Linux 2.4 has no clock_gettime: the C library gives the wall clock only. */
static long long now_ms(void)
{
	struct timeval t;
	gettimeofday(&t, NULL);
	return (long long)t.tv_sec * 1000 + t.tv_usec / 1000;
}

static void pause_ms(int ms)
{
	struct timespec t = {0, ms * 1000000L};
	nanosleep(&t, NULL);
}

static void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void say(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	vprintf(format, args);
	va_end(args);
	fflush(stdout);
}

static void poke(unsigned reg, unsigned value)
{
	uint16_t v = (uint16_t)value;
	pwrite(memFd, &v, 2, (off_t)(BLOCK_BASE + reg));
}

static unsigned peek(unsigned reg)
{
	uint16_t v = 0;
	pread(memFd, &v, 2, (off_t)(BLOCK_BASE + reg));
	return v;
}

static void set_button(struct pin pin, int pressed)
{
	unsigned level = peek(pin.reg), bit = 1u << pin.bit;
	poke(pin.reg, pressed ? level & ~bit : level | bit);
}

/* Reads "REG BIT" from the start of words (strtok goes on after them); 0
   when they are no button's pin. */
static int parse_pin(char *words, struct pin *pin)
{
	char *reg = strtok(words, " "), *bit = strtok(NULL, " ");
	unsigned i;
	if (!reg || !bit)
		return 0;
	pin->reg = (unsigned)strtoul(reg, NULL, 16);
	pin->bit = (unsigned)strtoul(bit, NULL, 10);
	for (i = 0; i < sizeof buttonLevels / sizeof buttonLevels[0]; ++i) {
		if (pin->reg == buttonLevels[i])
			return pin->bit < 16;
	}
	return 0;
}

/* The console's wire from the blanking output to its pin level. This process
   runs first whenever it wakes, a few milliseconds at most after a store, and
   the launcher reads the level back no sooner than its next turn. */
static void mirror_blanking_line(void)
{
	unsigned out = peek(GPIO_H_OUT), level = peek(GPIO_H_LEVEL);
	if ((out ^ level) & SCREEN_LIT) {
		poke(GPIO_H_LEVEL, (level & ~SCREEN_LIT) | (out & SCREEN_LIT));
		++blankingChanges;
	}
}

/* What every wait does on each turn: the blanking line's level follows its
   output, the battery FIFO holds one reading (so a change reaches the reader
   at its next read but one), and no process that ends stays a zombie.
   Returns 1 once `child` has ended, with its status. */
static int keep_house(pid_t child, int *status)
{
	int waiting = 0, st, ended = 0;
	pid_t pid;
	mirror_blanking_line();
	if (battFd >= 0 && ioctl(battFd, FIONREAD, &waiting) == 0 && waiting == 0) {
		uint16_t v = (uint16_t)battReading;
		write(battFd, &v, 2);
	}
	while ((pid = waitpid(-1, &st, WNOHANG)) > 0) {
		if (pid == child) {
			*status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
			ended = 1;
		}
	}
	return ended;
}

/* Waits until done(arg) holds; 0 if it did in time. */
static int wait_until(int (*done)(const char *), const char *arg)
{
	long long end = now_ms() + TIMEOUT_MS;
	int unused;
	while (!done(arg)) {
		if (now_ms() > end)
			return 1;
		keep_house(0, &unused);
		pause_ms(POLL_MS);
	}
	return 0;
}

/* The framebuffer, mapped on first use. */
static int fb_open(void)
{
	struct fb_fix_screeninfo fix;
	if (fb)
		return 1;
	fbFd = open("/dev/fb0", O_RDONLY);
	if (fbFd < 0 || ioctl(fbFd, FBIOGET_FSCREENINFO, &fix) != 0)
		return 0;
	fb = mmap(NULL, fix.smem_len, PROT_READ, MAP_SHARED, fbFd, 0);
	if (fb == MAP_FAILED) {
		fb = NULL;
		return 0;
	}
	fbSize = fix.smem_len;
	fbSeen = calloc(fbSize / 4, 4);
	return fbSeen != NULL;
}

/* Has the picture on the display changed since the last look? Only the shown
   part of the memory, in its current mode, a word at a time: the look shares
   the one emulated CPU with the programs under test. */
static int fb_changed(const char *unused)
{
	struct fb_var_screeninfo var;
	struct fb_fix_screeninfo fix;
	size_t from = 0, to = fbSize / 4, i;
	(void)unused;
	if (ioctl(fbFd, FBIOGET_VSCREENINFO, &var) == 0 &&
	    ioctl(fbFd, FBIOGET_FSCREENINFO, &fix) == 0) {
		from = (size_t)var.yoffset * fix.line_length / 4;
		if ((size_t)var.yres * fix.line_length / 4 < to - from)
			to = from + (size_t)var.yres * fix.line_length / 4;
	}
	for (i = from; i < to && fb[i] == fbSeen[i]; ++i)
		;
	if (i == to)
		return 0;
	memcpy(fbSeen + i, fb + i, (to - i) * 4);
	return 1;
}

static int file_exists(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0;
}

static const char *wantedText;

static int file_holds(const char *path)
{
	static char buffer[65536 + 1];
	int fd = open(path, O_RDONLY), n;
	if (fd < 0)
		return 0;
	n = read(fd, buffer, sizeof buffer - 1);
	close(fd);
	if (n < 0)
		return 0;
	buffer[n] = '\0';
	return strstr(buffer, wantedText) != NULL;
}

static int hold(struct pin pin, int ms)
{
	long long end = now_ms() + ms;
	int unused;
	set_button(pin, 1);
	while (now_ms() < end) {
		keep_house(0, &unused);
		pause_ms(POLL_MS);
	}
	set_button(pin, 0);
	return 0;
}

/* Steps the wall clock, which the launcher's idle time is read from. The C
   library sets it only through calls Linux 2.4 lacks: this is 2.4's own
   call, with its 32-bit seconds and microseconds. */
static int step_clock(long seconds)
{
	long t[2];
	if (syscall(SYS_gettimeofday_time32, t, NULL) != 0)
		return 1;
	t[0] += seconds;
	return syscall(SYS_settimeofday_time32, t, NULL) == 0 ? 0 : 1;
}

/* Holds the button until done(arg) holds, then lets it go at once. */
static int tap(struct pin pin, int (*done)(const char *), const char *arg)
{
	int status;
	set_button(pin, 1);
	status = wait_until(done, arg);
	set_button(pin, 0);
	return status;
}

/* The console's start: the firmware runs its menu program in /usr/gp2x, in a
   session of its own, with its output on the serial console. A terminal,
   opened as the session's first, becomes its controlling terminal. */
static void start_menu(const char *tty)
{
	if (fork() == 0) {
		int fd;
		setsid();
		fd = open(tty ? tty : "/dev/null", tty ? O_RDWR : O_RDONLY);
		dup2(fd, 0);
		fd = open("/dev/console", O_WRONLY | O_NOCTTY);
		dup2(fd, 1);
		dup2(fd, 2);
		if (fd > 2)
			close(fd);
		if (chdir("/usr/gp2x") == 0)
			execle("./gp2xmenu", "./gp2xmenu", (char *)NULL,
			       (char *[]){"PATH=/bin:/usr/bin", "HOME=/", "TERM=linux", NULL});
		_exit(127);
	}
}

/* The user side of a restart: every process ends, and the terminals are as
   a fresh kernel has them (text mode, keys translated, switching unlocked,
   the first one in front), whatever the programs left behind. */
static void stop_all(void)
{
	int status, fd;
	unsigned i;
	kill(-1, SIGKILL);
	while (waitpid(-1, &status, 0) > 0 || errno == EINTR)
		;
	fd = open("/dev/tty1", O_RDWR | O_NOCTTY);
	if (fd >= 0) {
		ioctl(fd, KDSETMODE, KD_TEXT);
		ioctl(fd, KDSKBMODE, K_XLATE);
		ioctl(fd, VT_UNLOCKSWITCH, 1);
		ioctl(fd, VT_ACTIVATE, 1);
		close(fd);
	}
	for (i = 0; i < sizeof buttonLevels / sizeof buttonLevels[0]; ++i)
		poke(buttonLevels[i], 0xFFFF);
}

static int card(const char *how)
{
	if (strcmp(how, "in") == 0)
		return mount("/card", "/mnt/sd", NULL, MS_BIND, NULL) == 0 ? 0 : 1;
	if (strcmp(how, "out") == 0)
		return umount2("/mnt/sd", MNT_DETACH) == 0 ? 0 : 1;
	return 2;
}

/* Prints the whole lines of the buffer after "@@>" (all of it at the end),
   and returns how much is left. */
static size_t print_lines(char *buffer, size_t have, size_t size, int end)
{
	char *newline;
	while ((newline = memchr(buffer, '\n', have)) != NULL || (end && have > 0) ||
	       have == size) {
		size_t length = newline ? (size_t)(newline - buffer) : have;
		size_t used = newline ? length + 1 : length;
		say("@@>%.*s\n", (int)length, buffer);
		have -= used;
		memmove(buffer, buffer + used, have);
	}
	return have;
}

/* Runs the command with /bin/sh; each line of its output after "@@>". */
static int run_shell(const char *command)
{
	int out[2], status = 127, ended = 0;
	char buffer[1024];
	size_t have = 0;
	long long end = now_ms() + TIMEOUT_MS;
	pid_t pid;
	if (pipe(out) != 0)
		return 127;
	pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_RDONLY);
		dup2(null, 0);
		dup2(out[1], 1);
		dup2(out[1], 2);
		close(out[0]);
		close(out[1]);
		execl("/bin/sh", "sh", "-c", command, (char *)NULL);
		_exit(127);
	}
	close(out[1]);
	fcntl(out[0], F_SETFL, O_NONBLOCK);
	for (;;) {
		struct pollfd p = {out[0], POLLIN, 0};
		ssize_t n;
		poll(&p, 1, POLL_MS);
		n = read(out[0], buffer + have, sizeof buffer - have);
		if (n > 0)
			have += (size_t)n;
		have = print_lines(buffer, have, sizeof buffer, n == 0);
		ended = ended || keep_house(pid, &status);
		/* The output ends when the command and all it started are done. */
		if (n == 0 || now_ms() > end)
			break;
	}
	close(out[0]);
	while (!ended && now_ms() < end) {
		ended = keep_house(pid, &status);
		pause_ms(POLL_MS);
	}
	return status;
}

static int command(char *line)
{
	char *word = strtok(line, " "), *rest = strtok(NULL, "");
	char *how, *arg;
	struct pin pin;

	if (!word)
		return 2;
	if (strcmp(word, "start") == 0) {
		start_menu(rest);
		return 0;
	}
	if (strcmp(word, "stop") == 0) {
		stop_all();
		return 0;
	}
	if (strcmp(word, "blanking") == 0) {
		say("@@>%u %u %u\n", (peek(GPIO_H_OUT) & SCREEN_LIT) ? 1 : 0,
		    (peek(GPIO_H_LEVEL) & SCREEN_LIT) ? 1 : 0, blankingChanges);
		return 0;
	}
	if (!rest)
		return 2;
	if (strcmp(word, "card") == 0)
		return card(rest);
	if (strcmp(word, "sh") == 0)
		return run_shell(rest);
	if (strcmp(word, "batt") == 0) {
		battReading = (unsigned)strtoul(rest, NULL, 10);
		return 0;
	}
	if (strcmp(word, "clock") == 0)
		return step_clock(strtol(rest, NULL, 10));
	if (strcmp(word, "peek") == 0) {
		say("@@>%04x\n", peek((unsigned)strtoul(rest, NULL, 16)));
		return 0;
	}
	if (strcmp(word, "hold") == 0) {
		if (!parse_pin(rest, &pin) || !(arg = strtok(NULL, "")))
			return 2;
		return hold(pin, atoi(arg));
	}
	if (strcmp(word, "wait") == 0) {
		arg = strtok(rest, " ");
		wantedText = strtok(NULL, "");
		return arg && wantedText ? wait_until(file_holds, arg) : 2;
	}
	if (strcmp(word, "tap") != 0)
		return 2;
	if (!parse_pin(rest, &pin) || !(how = strtok(NULL, " ")))
		return 2;
	arg = strtok(NULL, "");
	if (strcmp(how, "frame") == 0) {
		if (!fb_open())
			return 1;
		fb_changed(NULL);
		return tap(pin, fb_changed, NULL);
	}
	if (strcmp(how, "file") == 0 && arg)
		return tap(pin, file_exists, arg);
	return 2;
}

static void lay_out(void)
{
	static const unsigned short start[][2] = {
		{GPIO_C_LEVEL, 0xFFFF}, {GPIO_D_LEVEL, 0xFFFF}, {GPIO_M_LEVEL, 0xFFFF},
		{GPIO_H_OUT, 0x0004}, {GPIO_H_LEVEL, 0x0004},
	};
	struct fb_var_screeninfo var;
	unsigned i;
	int fd;

	mount("proc", "/proc", "proc", 0, NULL);
	mount("devtmpfs", "/dev", "devtmpfs", 0, NULL);
	mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777");
	unlink("/dev/mem");
	memFd = open("/dev/mem", O_RDWR | O_CREAT | O_TRUNC, 0600);
	if (memFd < 0 || ftruncate(memFd, (off_t)MEM_SIZE) != 0)
		say("init: cannot make the register file /dev/mem: %s\n", strerror(errno));
	for (i = 0; i < sizeof start / sizeof *start; ++i)
		poke(start[i][0], start[i][1]);
	mkfifo("/dev/batt", 0644);
	battFd = open("/dev/batt", O_RDWR | O_NONBLOCK);
	card("in");
	fd = open("/dev/fb0", O_RDONLY);
	if (fd >= 0 && ioctl(fd, FBIOGET_VSCREENINFO, &var) == 0)
		say("init: /dev/fb0 %ux%u, %u bits per pixel\n", var.xres, var.yres, var.bits_per_pixel);
	else
		say("init: no framebuffer\n");
	if (fd >= 0)
		close(fd);
}

int main(void)
{
	char line[1024];
	struct termios t;
	size_t have = 0;

	/* The test's lines are read whole and not echoed back. */
	if (tcgetattr(0, &t) == 0) {
		t.c_lflag &= ~(ECHO | ECHONL | ISIG);
		t.c_lflag |= ICANON;
		t.c_iflag &= ~(ICRNL | IXON);
		tcsetattr(0, TCSANOW, &t);
	}
	signal(SIGPIPE, SIG_IGN);
	/* This process runs first whenever it is ready: a button is let go as soon
	   as its effect shows, before the program under test can poll it again,
	   however the host's load stretches the board's time. Its children get
	   the ordinary policy. (The C library's sched_setscheduler only fails.) */
	{
		struct sched_param top;
		memset(&top, 0, sizeof top);
		top.sched_priority = 1;
		syscall(SYS_sched_setscheduler, 0, SCHED_FIFO | SCHED_RESET_ON_FORK, &top);
	}
	lay_out();
	start_menu(NULL);
	say("@@ ready\n");
	for (;;) {
		struct pollfd p = {0, POLLIN, 0};
		char *newline;
		ssize_t n;
		int unused;

		keep_house(0, &unused);
		if (poll(&p, 1, POLL_MS) <= 0)
			continue;
		n = read(0, line + have, sizeof line - 1 - have);
		if (n <= 0)
			continue;
		have += (size_t)n;
		while ((newline = memchr(line, '\n', have)) != NULL) {
			*newline = '\0';
			if (strcmp(line, "reboot") == 0) {
				sync();
				reboot(RB_AUTOBOOT);
			}
			say("@@ done %d\n", command(line));
			have -= (size_t)(newline - line) + 1;
			memmove(line, newline + 1, have);
		}
		if (have == sizeof line - 1)
			have = 0; /* a line too long for a command */
	}
}
