// PC build of the platform seam: console paths live under a sandbox root, the
// device files are plain files there, and the keyboard stands in for buttons.
#include "platform/platform.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Leaves room in PLATFORM_PATH_MAX for the longest console path under it.
const size_t ROOT_MAX = 1024;
const char DEFAULT_ROOT[] = "sandbox";

char sandboxRoot[ROOT_MAX];

struct KeyBinding {
    SDLKey key;
    uint8_t button;
};

// key, button
const KeyBinding keyTable[] = {
    {SDLK_UP, BTN_UP},         {SDLK_KP8, BTN_UP},
    {SDLK_KP7, BTN_UPLEFT},    {SDLK_HOME, BTN_UPLEFT},
    {SDLK_LEFT, BTN_LEFT},     {SDLK_KP4, BTN_LEFT},
    {SDLK_KP1, BTN_DOWNLEFT},  {SDLK_END, BTN_DOWNLEFT},
    {SDLK_DOWN, BTN_DOWN},     {SDLK_KP2, BTN_DOWN},
    {SDLK_KP3, BTN_DOWNRIGHT}, {SDLK_PAGEDOWN, BTN_DOWNRIGHT},
    {SDLK_RIGHT, BTN_RIGHT},   {SDLK_KP6, BTN_RIGHT},
    {SDLK_KP9, BTN_UPRIGHT},   {SDLK_PAGEUP, BTN_UPRIGHT},
    {SDLK_RETURN, BTN_START},  {SDLK_KP_ENTER, BTN_START},
    {SDLK_ESCAPE, BTN_SELECT}, {SDLK_l, BTN_L},
    {SDLK_r, BTN_R},           {SDLK_a, BTN_A},
    {SDLK_b, BTN_B},           {SDLK_x, BTN_X},
    {SDLK_y, BTN_Y},           {SDLK_PLUS, BTN_VOLUP},
    {SDLK_EQUALS, BTN_VOLUP},  {SDLK_KP_PLUS, BTN_VOLUP},
    {SDLK_MINUS, BTN_VOLDOWN}, {SDLK_KP_MINUS, BTN_VOLDOWN},
    {SDLK_c, BTN_CLICK},       {SDLK_KP5, BTN_CLICK},
};
const size_t KEY_COUNT = sizeof keyTable / sizeof keyTable[0];

// Whether the absolute path `path` is, or would become once its missing
// directories are created, the machine's /.
int resolves_to_machine_root(const char *path)
{
    char resolved[PATH_MAX];
    if (realpath(path, resolved))
        return strcmp(resolved, "/") == 0;
    // Not there yet, so judge it by its components.
    int depth = 0;
    const char *next = path;
    while (*next) {
        while (*next == '/')
            ++next;
        const char *name = next;
        while (*next && *next != '/')
            ++next;
        size_t length = (size_t)(next - name);
        if (length == 0 || (length == 1 && name[0] == '.'))
            continue;
        if (length == 2 && name[0] == '.' && name[1] == '.')
            depth = depth > 0 ? depth - 1 : 0;
        else
            ++depth;
    }
    return depth == 0;
}

// Stores an absolute form of `root` without trailing slashes; 0 if unusable.
int set_root(const char *root)
{
    char absolute[ROOT_MAX];
    if (root[0] == '/') {
        if (strlen(root) >= sizeof absolute)
            return 0;
        strcpy(absolute, root);
    } else {
        char cwd[ROOT_MAX];
        if (!getcwd(cwd, sizeof cwd))
            return 0;
        int n = snprintf(absolute, sizeof absolute, "%s/%s", cwd, root);
        if (n < 0 || (size_t)n >= sizeof absolute)
            return 0;
    }
    size_t len = strlen(absolute);
    while (len > 1 && absolute[len - 1] == '/')
        absolute[--len] = '\0';

    // NOTE: a root that is the machine's own / would lead every console path
    // to the real devices and firmware directories.
    if (resolves_to_machine_root(absolute))
        return 0;
    strcpy(sandboxRoot, absolute);
    return 1;
}

// Opens `consolePath` under the root only if it is a regular file of at least
// `minSize` bytes. Each folder on the way is opened from the one before it,
// never through a symlink, so that nothing outside the root is ever read or
// written, even when a folder is swapped for a symlink meanwhile.
int open_rooted_file(const char *consolePath, int flags, off_t minSize)
{
    char path[PLATFORM_PATH_MAX];
    if (!sandboxRoot[0])
        platform_init();
    if (consolePath[0] != '/' || strlen(consolePath) >= sizeof path)
        return -1;
    strcpy(path, consolePath);
    int dir = open(sandboxRoot, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char *name = path + 1;
    for (char *slash; dir >= 0 && (slash = strchr(name, '/')) != NULL; name = slash + 1) {
        *slash = '\0';
        int next = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        dir = next;
    }
    if (dir < 0)
        return -1;
    // NOTE: without O_NONBLOCK, opening a FIFO waits for a writer for ever.
    int fd = openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    close(dir);
    struct stat info;
    int fileFlags = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < minSize ||
                    fileFlags < 0 || fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void platform_init(void)
{
    const char *root = getenv("LAUNCHER_ROOT");
    if (root && root[0] && set_root(root))
        return;
    if (root && root[0])
        printf("LAUNCHER_ROOT \"%s\" cannot be used as a sandbox root\n", root);
    if (!set_root(DEFAULT_ROOT))
        strcpy(sandboxRoot, "/nonexistent-launcher-root");
    printf("Sandbox root: \"%s\"\n", sandboxRoot);
}

void platform_display_ready(void)
{
    SDL_WM_SetCaption("launcher", "launcher");
}

int platform_needs_joystick(void)
{
    return 0;
}

int platform_path(char *out, size_t size, const char *consolePath)
{
    if (!sandboxRoot[0])
        platform_init();
    int n = snprintf(out, size, "%s%s", sandboxRoot, consolePath);
    if (n < 0 || (size_t)n >= size) {
        if (size)
            out[0] = '\0';
        return 0;
    }
    return 1;
}

int platform_open_console_file(const char *consolePath, int flags)
{
    return open_rooted_file(consolePath, flags, 0);
}

volatile uint16_t *platform_map_registers(void)
{
    int fd = open_rooted_file("/dev/mem", O_RDWR, REGISTER_BLOCK_SIZE);
    if (fd < 0)
        return NULL;
    void *mapping = mmap(NULL, REGISTER_BLOCK_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping keeps the file; the handle is no longer needed.
    close(fd);
    return mapping == MAP_FAILED ? NULL : static_cast<volatile uint16_t *>(mapping);
}

int platform_mirrors_gpio(void)
{
    return 1;
}

namespace {

PlatformStoreWatcher storeWatcher = NULL;

} // namespace

void platform_register_stored(uint32_t offset, uint16_t value)
{
    if (storeWatcher)
        storeWatcher(offset, value);
}

void platform_host_watch_register_stores(PlatformStoreWatcher watcher)
{
    storeWatcher = watcher;
}

int platform_open_battery(void)
{
    return open_rooted_file("/dev/batt", O_RDONLY, 0);
}

void platform_read_battery(int fd, uint16_t *reading)
{
    // Offset 0 every time, so a test can rewrite the reading while we run.
    if (pread(fd, reading, sizeof *reading, 0) < 0)
        return;
}

PlatformEventAction platform_translate_event(const SDL_Event *event, uint8_t *button)
{
    if (event->type != SDL_KEYDOWN && event->type != SDL_KEYUP)
        return PLATFORM_EVENT_IGNORE;
    for (size_t i = 0; i < KEY_COUNT; ++i) {
        if (keyTable[i].key == event->key.keysym.sym) {
            *button = keyTable[i].button;
            return event->type == SDL_KEYDOWN ? PLATFORM_EVENT_PRESS : PLATFORM_EVENT_RELEASE;
        }
    }
    return PLATFORM_EVENT_IGNORE;
}
