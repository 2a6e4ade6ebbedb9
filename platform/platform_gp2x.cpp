// Console build of the platform seam: the fixed paths as they are, the SoC
// registers through /dev/mem, the battery through /dev/batt.
#include "platform/platform.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const unsigned long REGISTER_BLOCK_BASE = 0xC0000000UL;

int memFd = -1;

// A device node kept open for the run, hidden from the programs we start.
int open_device(const char *path, int flags)
{
    int fd = open(path, flags | O_NOCTTY);
    if (fd >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void platform_init(void) {}

void platform_display_ready(void) {}

int platform_needs_joystick(void)
{
    return 1;
}

int platform_path(char *out, size_t size, const char *consolePath)
{
    int n = snprintf(out, size, "%s", consolePath);
    if (n < 0 || (size_t)n >= size) {
        if (size)
            out[0] = '\0';
        return 0;
    }
    return 1;
}

int platform_open_console_file(const char *consolePath, int flags)
{
    return platform_open_regular(consolePath, flags);
}

volatile uint16_t *platform_map_registers(void)
{
    // The handle stays open for the life of the process, next to the mapping.
    if (memFd < 0)
        memFd = open_device("/dev/mem", O_RDWR);
    if (memFd < 0)
        return NULL;
    void *mapping = mmap(NULL, REGISTER_BLOCK_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, memFd,
                         (off_t)REGISTER_BLOCK_BASE);
    return mapping == MAP_FAILED ? NULL : static_cast<volatile uint16_t *>(mapping);
}

int platform_mirrors_gpio(void)
{
    return 0;
}

void platform_register_stored(uint32_t offset, uint16_t value)
{
    (void)offset;
    (void)value;
}

int platform_open_battery(void)
{
    return open_device("/dev/batt", O_RDONLY);
}

void platform_read_battery(int fd, uint16_t *reading)
{
    if (read(fd, reading, sizeof *reading) < 0)
        return;
}

PlatformEventAction platform_translate_event(const SDL_Event *event, uint8_t *button)
{
    (void)event;
    (void)button;
    return PLATFORM_EVENT_IGNORE;
}
