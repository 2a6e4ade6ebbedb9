// Test support shared by the test programs.
#include "support/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "input/input.h"
#include "launcher/loop.h"
#include "screen/assets.h"
#include "screen/screen.h"
#include "support/transcript.h"

namespace sandbox {

namespace {

// Reads errno, so it must be called before anything else can change it.
std::string error_text(const std::string &what, const std::string &file)
{
    return what + " " + file + ": " + strerror(errno);
}

// For the set-up that runs outside any test: nothing can go on without it.
void die(const std::string &why)
{
    fprintf(stderr, "test support: %s\n", why.c_str());
    abort();
}

// mkdir -p without a shell: tests create many files.
bool make_parents(const std::string &full)
{
    // The search starts past the leading slash and stops at the last one: "/a/b/c" makes "/a" and
    // "/a/b" but not "c".
    for (size_t slash = full.find('/', 1); slash != std::string::npos;
         slash = full.find('/', slash + 1)) {
        const std::string dir = full.substr(0, slash);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            ADD_FAILURE() << error_text("cannot make directory", dir);
            return false;
        }
    }
    return true;
}

// nftw hands its callback no argument of the caller's, so the error travels from remove_entry to
// remove_all through this variable.
std::string removeError;

// Returning 0 keeps the walk going after a failure, so the rest is still removed. Only the first
// error is kept, as a directory that is then not empty fails merely as a consequence.
int remove_entry(const char *file, const struct stat *, int, struct FTW *)
{
    if (remove(file) != 0 && removeError.empty())
        removeError = error_text("cannot remove", file);
    return 0;
}

// Depth first and without following links, so a link is removed, never its target.
std::string remove_all(const std::string &full)
{
    struct stat info;
    // lstat looks at a link itself, so a dangling link still counts as there and gets removed.
    if (lstat(full.c_str(), &info) != 0)
        return errno == ENOENT ? "" : error_text("cannot examine", full);
    removeError.clear();
    if (nftw(full.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0 && removeError.empty())
        removeError = error_text("cannot walk", full);
    return removeError;
}

// The process that made the root, and the only one that may remove it.
pid_t rootOwner = 0;

void remove_root()
{
    // A forked child (a death test) must not take its parent's root away.
    if (getpid() == rootOwner) {
        const std::string fault = remove_all(root());
        if (!fault.empty())
            fprintf(stderr, "test support: %s\n", fault.c_str());
    }
}

// Set by start_child, then read and deleted by wait_child. There is one such variable, so each
// child must be waited for before the next is started.
std::string childOutput;

} // namespace

const std::string &root()
{
    // Lives as long as the process, and a forked child inherits it, so parent and child work in
    // the same root.
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/launcher-test-XXXXXX";
        if (!mkdtemp(pattern))
            die(error_text("cannot make the sandbox root", pattern));
        dir = pattern;
        setenv("LAUNCHER_ROOT", dir.c_str(), 1);
        rootOwner = getpid();
        atexit(remove_root);
    }
    return dir;
}

std::string path(const std::string &consolePath)
{
    // Plain joining: the console path must begin with a slash.
    return root() + consolePath;
}

void make_dir(const std::string &consolePath)
{
    const std::string full = path(consolePath);
    // The added slash makes make_parents create the last component too.
    if (!make_parents(full + "/"))
        return;
    struct stat info;
    // make_parents accepts any existing entry, even a file, so the result is checked here. stat
    // follows links, so a link to a directory passes.
    if (stat(full.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        ADD_FAILURE() << "cannot make directory " << full << ": something else is there";
}

void remove_tree(const std::string &consolePath)
{
    const std::string fault = remove_all(path(consolePath));
    if (!fault.empty())
        ADD_FAILURE() << fault;
}

void write_file(const std::string &consolePath, const std::string &bytes)
{
    const std::string full = path(consolePath);
    if (!make_parents(full))
        return;
    // An existing file is emptied in place and keeps its mode; 0644 applies only to a new one. A
    // shortcut written again therefore stays executable.
    int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        ADD_FAILURE() << error_text("cannot create", full);
        return;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ADD_FAILURE() << error_text("cannot write", full);
            break;
        }
        done += (size_t)n;
    }
    if (close(fd) != 0)
        ADD_FAILURE() << error_text("cannot close", full);
}

std::string make_outside_file(const std::string &bytes)
{
    char outside[] = "/tmp/launcher-outside-XXXXXX";
    int fd = mkstemp(outside);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
        ADD_FAILURE() << error_text("cannot write", outside);
    if (fd >= 0)
        close(fd);
    return outside;
}

std::string read_whole_file(const std::string &hostPath)
{
    std::string bytes;
    FILE *file = fopen(hostPath.c_str(), "rb");
    if (!file) {
        ADD_FAILURE() << error_text("cannot open", hostPath);
        return bytes;
    }
    char buffer[65536];
    // Appending by count keeps zero bytes, which register files and pictures contain.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, n);
    if (ferror(file))
        ADD_FAILURE() << error_text("cannot read", hostPath);
    fclose(file);
    return bytes;
}

std::string read_file(const std::string &consolePath)
{
    return read_whole_file(path(consolePath));
}

bool exists(const std::string &consolePath)
{
    struct stat info;
    return lstat(path(consolePath).c_str(), &info) == 0;
}

void write_register_file()
{
    std::string block(0x10000, '\0');
    // Registers are stored low byte first, so this one reads back as 0x0004.
    block[0x106E] = 0x04;
    block[0x118E] = 0x04;
    write_file("/dev/mem", block);
}

uint16_t read_register(uint32_t offset)
{
    std::string block = read_file("/dev/mem");
    // A missing or short file gives 0xDEAD. In a file of 0x10000 bytes the last offset that can be
    // read is 0xFFFE.
    if (block.size() < offset + 2)
        return 0xDEAD;
    // The casts stop a byte above 0x7F from being sign-extended into the other half: bytes 0x34,
    // 0x12 give 0x1234.
    return (uint16_t)((uint8_t)block[offset] | (uint8_t)block[offset + 1] << 8);
}

void write_register(uint32_t offset, uint16_t value)
{
    const std::string file = path("/dev/mem");
    // Neither creates nor truncates: write_register_file must have run, and cutting the file would
    // take the pages from under a mapping of it.
    int fd = open(file.c_str(), O_WRONLY);
    if (fd < 0) {
        ADD_FAILURE() << error_text("cannot open", file);
        return;
    }
    const unsigned char bytes[2] = {(unsigned char)(value & 0xFF), (unsigned char)(value >> 8)};
    if (pwrite(fd, bytes, 2, offset) != 2)
        ADD_FAILURE() << error_text("cannot store a register in", file);
    close(fd);
}

void write_battery(uint16_t reading)
{
    // Two bytes, low one first: 0x0123 is stored as 0x23, 0x01.
    std::string bytes;
    bytes += (char)(reading & 0xFF);
    bytes += (char)(reading >> 8);
    write_file("/dev/batt", bytes);
}

void add_shortcut(const std::string &name)
{
    std::string consolePath = "/mnt/sd/shortcuts/" + name;
    // Each run appends its path and a zero byte, the one character a path cannot hold, so
    // ran_scripts can split even names with spaces or line feeds.
    write_file(consolePath, "#!/bin/sh\nprintf '%s\\0' \"$0\" >> \"" + root() + "/tmp/ran\"\n");
    // The script's redirection creates the file but not its directory.
    make_dir("/tmp");
    if (chmod(path(consolePath).c_str(), 0755) != 0)
        ADD_FAILURE() << error_text("cannot make executable", path(consolePath));
}

void add_icon(const std::string &name, const std::string &pictureFile)
{
    write_file("/mnt/sd/shortcuts/" + name + ".img", read_whole_file(pictureFile));
}

std::vector<std::string> ran_scripts()
{
    std::vector<std::string> scripts;
    // No record means that nothing ran, which is a valid answer; read_file would fail the test.
    if (!exists("/tmp/ran"))
        return scripts;
    std::string text = read_file("/tmp/ran");
    size_t start = 0;
    // Only text closed by a zero byte counts as a run.
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        scripts.push_back(text.substr(start, end - start));
    return scripts;
}

void start_display()
{
    // `screen` doubles as the mark that the display is up, so later calls do nothing.
    if (screen)
        return;
    root();
    // SDL picks its video driver during SDL_Init, so this must come first.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) < 0)
        die(std::string("SDL_Init: ") + SDL_GetError());
    screen = SDL_SetVideoMode(320, 240, 16, SDL_HWSURFACE | SDL_DOUBLEBUF);
    if (!screen)
        die(std::string("SDL_SetVideoMode: ") + SDL_GetError());
    if (TTF_Init() < 0)
        die(std::string("TTF_Init: ") + TTF_GetError());
    menuFont = TTF_OpenFont("font.ttf", MENU_FONT_POINTS);
    if (!menuFont)
        die(std::string("font.ttf in the working directory: ") + TTF_GetError());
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

SDL_Event key_event(SDLKey sym, bool down)
{
    SDL_Event event;
    // Zeroed so that the modifiers and other fields not set below hold no stray values.
    memset(&event, 0, sizeof event);
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.type = event.type;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = sym;
    return event;
}

void make_poll_due()
{
    buttonState.lastPollMs = SDL_GetTicks() - INPUT_POLL_INTERVAL_MS;
}

std::vector<int> held_buttons()
{
    std::vector<int> held;
    for (int b = 0; b < BTN_COUNT; ++b)
        if (buttonState.held[b])
            held.push_back(b);
    return held;
}

void release_all()
{
    // Releases go out for every button, held or not, and reach the tracker only through the poll
    // below.
    for (int b = 0; b < BTN_COUNT; ++b)
        push_button(b, false);
    make_poll_due();
    input_poll();
}

// The order matters: presses are queued, the poll is made due, and then the handler runs. Its
// result is kept before release_all, so one case cannot leave buttons held for the next.
InputResult hold_buttons(const std::vector<int> &buttons, InputResult (*handler)(void))
{
    for (int b : buttons)
        push_button(b, true);
    make_poll_due();
    InputResult result = handler();
    release_all();
    return result;
}

void begin_stdout_capture()
{
    // Text still buffered from before would otherwise be written into the capture.
    fflush(stdout);
    testing::internal::CaptureStdout();
}

std::string end_stdout_capture()
{
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

pid_t start_child()
{
    // fork copies unwritten stdio buffers, and both processes would then print the same text.
    fflush(stdout);
    fflush(stderr);
    char pattern[] = "/tmp/launcher-child-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0)
        die(error_text("cannot make the child's output file", pattern));
    childOutput = pattern;
    pid_t pid = fork();
    if (pid < 0)
        die(error_text("cannot fork for", pattern));
    if (pid == 0) {
        // Exits with 100 when the output cannot be redirected, apart from the 99 of a body that
        // returned.
        if (dup2(fd, STDOUT_FILENO) < 0 || dup2(fd, STDERR_FILENO) < 0)
            _exit(CHILD_RETURNED + 1);
    }
    // Runs in both processes; the child keeps writing to the file through descriptors 1 and 2.
    close(fd);
    return pid;
}

ChildResult wait_child(pid_t pid)
{
    ChildResult result = {-1, ""};
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << error_text("cannot wait for", "the child");
            return result;
        }
    }
    // A child ended by SIGALRM, signal 14, gives 142.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = read_whole_file(childOutput);
    unlink(childOutput.c_str());
    return result;
}

void end_child(int status)
{
    // _exit skips both stdio's flush and the atexit handlers, so each is done by hand here.
    fflush(stdout);
    // A fresh copy of the program made its own root, which atexit would
    // have removed; a forked child leaves its parent's alone.
    remove_root();
    _exit(status);
}

void child_fails(const char *why)
{
    fprintf(stderr, "%s\n", why);
    end_child(1);
}

void hang_guard(unsigned seconds)
{
    // A new alarm replaces the one before it, and 0 cancels it.
    signal(SIGALRM, SIG_DFL);
    alarm(seconds);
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
        // 24-bit pixels are put together byte by byte, low byte first, as no integer type is three
        // bytes wide.
        pixel = row[x * 3] | row[x * 3 + 1] << 8 | row[x * 3 + 2] << 16;
        break;
    }
    SDL_UnlockSurface(surface);
    SDL_GetRGB(pixel, surface->format, r, g, b);
}

// Keeps its value from test to test: install resets only the pauses.
time_t FakeClock::now = 1000000;
uint32_t FakeClock::pausedMs = 0;

namespace {

time_t fake_now()
{
    return FakeClock::now;
}

void fake_pause(uint32_t ms)
{
    // A pause is added up but does not move `now`; a test that wants time to pass sets it itself.
    FakeClock::pausedMs += ms;
    transcript::note_pause(ms);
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
