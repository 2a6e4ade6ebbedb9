// Test-only LD_PRELOAD library: the console's buttons as joystick 0 events,
// read from the FIFO named in JOYSTICK_SHIM_FIFO, ahead of SDL's own queue.
// The shim is joystick 0: it opens even where the machine has no joystick.
//
// One line per command: "d N" presses button N, "u N" releases it, "t N" taps
// it: the press comes out in one drain of the queue and the release in the
// next, so exactly one poll of the button tracker sees the button held.
#include <SDL.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

typedef int (*PollEventFn)(SDL_Event *);

const size_t LINE_MAX_BYTES = 64;

int fifoFd = -2; // -2: not opened yet; -1: unusable
char pending[LINE_MAX_BYTES * 16];
size_t pendingLength = 0;
int tapButton = -1;   // pressed by a tap, released at the next drain
int releaseArmed = 0; // the drain that showed the tap's press has ended

void open_fifo(void)
{
    const char *path = getenv("JOYSTICK_SHIM_FIFO");
    fifoFd = path ? open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fifoFd < 0)
        fprintf(stderr, "joystick shim: cannot open JOYSTICK_SHIM_FIFO \"%s\": %s\n",
                path ? path : "", strerror(errno));
}

// Takes the next complete line into `line`; 0 when none has arrived yet.
int next_line(char *line)
{
    if (fifoFd == -2)
        open_fifo();
    for (;;) {
        char *end = static_cast<char *>(memchr(pending, '\n', pendingLength));
        if (end) {
            size_t length = (size_t)(end - pending);
            if (length >= LINE_MAX_BYTES)
                length = LINE_MAX_BYTES - 1;
            memcpy(line, pending, length);
            line[length] = '\0';
            size_t used = (size_t)(end - pending) + 1;
            memmove(pending, end + 1, pendingLength - used);
            pendingLength -= used;
            return 1;
        }
        if (fifoFd < 0 || pendingLength == sizeof pending)
            return 0;
        ssize_t n = read(fifoFd, pending + pendingLength, sizeof pending - pendingLength);
        if (n <= 0)
            return 0;
        pendingLength += (size_t)n;
    }
}

void make_button_event(SDL_Event *event, Uint8 type, int button)
{
    memset(event, 0, sizeof *event);
    event->type = type;
    event->jbutton.type = type;
    event->jbutton.which = 0;
    event->jbutton.button = (Uint8)button;
    event->jbutton.state = type == SDL_JOYBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
}

// The next shim event, if any; 0 when SDL's own queue should answer.
int shim_event(SDL_Event *event)
{
    if (releaseArmed) {
        make_button_event(event, SDL_JOYBUTTONUP, tapButton);
        releaseArmed = 0;
        tapButton = -1;
        return 1;
    }
    // A tap's release must come first: read nothing more until it is out.
    if (tapButton >= 0)
        return 0;
    char line[LINE_MAX_BYTES];
    while (next_line(line)) {
        char command = line[0];
        int button = (int)strtol(line + 1, NULL, 10);
        if (command == 'd' || command == 't') {
            make_button_event(event, SDL_JOYBUTTONDOWN, button);
            if (command == 't')
                tapButton = button;
            return 1;
        }
        if (command == 'u') {
            make_button_event(event, SDL_JOYBUTTONUP, button);
            return 1;
        }
        fprintf(stderr, "joystick shim: ignoring \"%s\"\n", line);
    }
    return 0;
}

} // namespace

// The launcher's children are shell scripts: keep the shim out of them. A
// program without SDL, such as a shell on the way to the launcher, passes it on.
__attribute__((constructor)) static void leave_children_alone(void)
{
    if (dlsym(RTLD_NEXT, "SDL_PollEvent"))
        unsetenv("LD_PRELOAD");
}

extern "C" SDL_Joystick *SDL_JoystickOpen(int index)
{
    typedef SDL_Joystick *(*OpenFn)(int);
    static OpenFn realOpen = 0;
    // Never looked into by the launcher, and never in SDL's own list.
    static char standIn[64];
    if (!realOpen)
        realOpen = (OpenFn)dlsym(RTLD_NEXT, "SDL_JoystickOpen");
    SDL_Joystick *joystick = realOpen(index);
    if (!joystick && index == 0)
        joystick = reinterpret_cast<SDL_Joystick *>(standIn);
    return joystick;
}

extern "C" int SDL_PollEvent(SDL_Event *event)
{
    static PollEventFn realPollEvent = 0;
    if (!realPollEvent)
        realPollEvent = (PollEventFn)dlsym(RTLD_NEXT, "SDL_PollEvent");

    // A peek takes nothing off; the launcher never makes one.
    if (!event)
        return realPollEvent(event);
    if (shim_event(event))
        return 1;
    int result = realPollEvent(event);
    // The drain that delivered a tap's press ends when the queue runs dry.
    if (!result && tapButton >= 0)
        releaseArmed = 1;
    return result;
}
