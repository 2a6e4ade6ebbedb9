// Test support shared by the test programs.
#include "support/sandbox.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "input/input.h"
#include "launcher/loop.h"
#include "screen/assets.h"
#include "screen/screen.h"

namespace sandbox {

namespace {

std::string shell_quote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// mkdir -p without a shell: tests create many files.
void make_parents(const std::string &full)
{
    for (size_t slash = full.find('/', 1); slash != std::string::npos;
         slash = full.find('/', slash + 1))
        mkdir(full.substr(0, slash).c_str(), 0755);
}

pid_t rootOwner = 0;

void remove_root()
{
    // A forked child (a death test) must not take its parent's root away.
    if (getpid() == rootOwner)
        (void)!system(("rm -rf " + shell_quote(root())).c_str());
}

void run(const std::string &command)
{
    ASSERT_EQ(0, system(command.c_str())) << command;
}

} // namespace

const std::string &root()
{
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/launcher-test-XXXXXX";
        if (!mkdtemp(pattern))
            abort();
        dir = pattern;
        setenv("LAUNCHER_ROOT", dir.c_str(), 1);
        rootOwner = getpid();
        atexit(remove_root);
    }
    return dir;
}

std::string path(const std::string &consolePath)
{
    return root() + consolePath;
}

void make_dir(const std::string &consolePath)
{
    make_parents(path(consolePath) + "/");
}

void remove_tree(const std::string &consolePath)
{
    run("rm -rf " + shell_quote(path(consolePath)));
}

void write_file(const std::string &consolePath, const std::string &bytes)
{
    std::string full = path(consolePath);
    make_parents(full);
    std::ofstream out(full.c_str(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string read_file(const std::string &consolePath)
{
    std::ifstream in(path(consolePath).c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string &consolePath)
{
    struct stat info;
    return lstat(path(consolePath).c_str(), &info) == 0;
}

void write_register_file()
{
    std::string block(0x10000, '\0');
    block[0x106E] = 0x04;
    block[0x118E] = 0x04;
    write_file("/dev/mem", block);
}

uint16_t read_register(uint32_t offset)
{
    std::string block = read_file("/dev/mem");
    if (block.size() < offset + 2)
        return 0xDEAD;
    return (uint16_t)((uint8_t)block[offset] | (uint8_t)block[offset + 1] << 8);
}

void write_battery(uint16_t reading)
{
    std::string bytes;
    bytes += (char)(reading & 0xFF);
    bytes += (char)(reading >> 8);
    write_file("/dev/batt", bytes);
}

void add_shortcut(const std::string &name)
{
    std::string consolePath = "/mnt/sd/shortcuts/" + name;
    write_file(consolePath, "#!/bin/sh\nprintf '%s\\0' \"$0\" >> \"" + root() + "/tmp/ran\"\n");
    make_dir("/tmp");
    chmod(path(consolePath).c_str(), 0755);
}

void add_icon(const std::string &name, const std::string &pictureFile)
{
    std::ifstream in(pictureFile.c_str(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    write_file("/mnt/sd/shortcuts/" + name + ".img", bytes.str());
}

std::vector<std::string> ran_scripts()
{
    std::vector<std::string> scripts;
    std::string text = read_file("/tmp/ran");
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        scripts.push_back(text.substr(start, end - start));
    return scripts;
}

void start_display()
{
    if (screen)
        return;
    root();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) < 0)
        abort();
    screen = SDL_SetVideoMode(320, 240, 16, SDL_HWSURFACE | SDL_DOUBLEBUF);
    if (!screen || TTF_Init() < 0)
        abort();
    menuFont = TTF_OpenFont("font.ttf", MENU_FONT_POINTS);
    if (!menuFont)
        abort();
}

void push_button(int button, bool down)
{
    SDL_Event event;
    event.type = down ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
    event.jbutton.type = event.type;
    event.jbutton.which = 0;
    event.jbutton.button = (uint8_t)button;
    event.jbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&event);
}

void make_poll_due()
{
    buttonState.lastPollMs = SDL_GetTicks() - INPUT_POLL_INTERVAL_MS;
}

void release_all()
{
    for (int b = 0; b < BTN_COUNT; ++b)
        push_button(b, false);
    make_poll_due();
    input_poll();
}

InputResult hold_buttons(const std::vector<int> &buttons, InputResult (*handler)(void))
{
    for (int b : buttons)
        push_button(b, true);
    make_poll_due();
    InputResult result = handler();
    release_all();
    return result;
}

std::string quietly(void (*step)(void))
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    step();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

void pixel_rgb(SDL_Surface *surface, int x, int y, uint8_t *r, uint8_t *g, uint8_t *b)
{
    SDL_LockSurface(surface);
    const uint8_t *row = (const uint8_t *)surface->pixels + y * surface->pitch;
    uint32_t pixel = 0;
    switch (surface->format->BytesPerPixel) {
    case 2:
        pixel = ((const uint16_t *)row)[x];
        break;
    case 4:
        pixel = ((const uint32_t *)row)[x];
        break;
    default:
        pixel = row[x * 3] | row[x * 3 + 1] << 8 | row[x * 3 + 2] << 16;
        break;
    }
    SDL_UnlockSurface(surface);
    SDL_GetRGB(pixel, surface->format, r, g, b);
}

time_t FakeClock::now = 1000000;
uint32_t FakeClock::pausedMs = 0;

namespace {

time_t fake_now()
{
    return FakeClock::now;
}

void fake_pause(uint32_t ms)
{
    FakeClock::pausedMs += ms;
}

const LauncherClock fakeClock = {fake_now, fake_pause};

} // namespace

void FakeClock::install()
{
    pausedMs = 0;
    launcher_set_clock(&fakeClock);
}

void FakeClock::uninstall()
{
    launcher_set_clock(NULL);
}

} // namespace sandbox
