// Tests of the PC build's stand-ins: the register file shared with other
// processes, the private block when it is unusable, the sandbox root and the
// folders under it, the keys that stand for the buttons, and closing the window.
#include "platform/platform.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "device/hw.h"
#include "input/input.h"
#include "support/sandbox.h"

namespace {

// The two bytes at `offset` as another process sees them in the file.
std::string read_by_other_process(uint32_t offset)
{
    std::string command =
        "od -An -tx1 -j " + std::to_string(offset) + " -N2 '" + sandbox::path("/dev/mem") + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "popen failed";
    unsigned low = 0, high = 0;
    int fields = fscanf(pipe, "%x %x", &low, &high);
    pclose(pipe);
    if (fields != 2)
        return "unreadable";
    char text[8];
    snprintf(text, sizeof text, "%02x %02x", low, high);
    return text;
}

int mappings_of(const std::string &file)
{
    char resolved[PATH_MAX];
    if (!realpath(file.c_str(), resolved))
        return -1;
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);) {
        size_t at = line.find(resolved);
        if (at != std::string::npos && at + strlen(resolved) == line.size())
            ++count;
    }
    return count;
}

class RegisterFile : public testing::Test {
  protected:
    // NOTE: the window is mapped once per process, so the file must exist
    // before the first register operation.
    static void SetUpTestSuite()
    {
        sandbox::write_register_file();
    }
};

TEST_F(RegisterFile, AnotherProcessReadsTheStoresFromTheFile)
{
    sandbox::write_register(REG_GPIO_H_OUT, 0x0004);
    sandbox::write_register(REG_GPIO_H_LEVEL, 0x0104);
    sandbox::stdout_of([] { hw_set_cpu_clock(200); });
    hw_set_lcd_prescaler(-1);
    hw_toggle_screen_blank();

    struct Case {
        uint32_t offset;
        const char *bytes;
    };
    // offset, the two bytes as od prints them
    const Case cases[] = {
        {REG_CPU_PLL_SET, "04 49"},
        {REG_DISPLAY_CLOCK_SET, "00 88"},
        {REG_GPIO_H_OUT, "00 00"},
        {REG_GPIO_H_LEVEL, "00 01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset);
        EXPECT_EQ(c.bytes, read_by_other_process(c.offset));
    }
}

TEST_F(RegisterFile, WindowIsMappedOnceFromTheFile)
{
    hw_map_registers();
    const RegisterWindow *window = hw_register_window();
    volatile uint16_t *regs = window->regs;
    EXPECT_EQ(0, window->isPrivate);

    for (int i = 0; i < 100; ++i) {
        sandbox::stdout_of([] { hw_set_cpu_clock(133); });
        hw_toggle_screen_blank();
        hw_screen_is_blanked();
        hw_set_lcd_prescaler(i);
        hw_map_registers();
    }
    EXPECT_EQ(regs, hw_register_window()->regs);
    EXPECT_EQ(1, mappings_of(sandbox::path("/dev/mem")));
}

// --- Fresh processes: the window and the root are fixed at first use ---

enum FileKind { NO_FILE, SHORT_FILE, DIRECTORY, DEVICE_LINK, OUTSIDE_LINK };

// What ROOT/dev/mem is now: its type and bytes, a link's target, or "missing".
std::string describe_register_file()
{
    std::string file = sandbox::path("/dev/mem");
    struct stat info;
    if (lstat(file.c_str(), &info) != 0)
        return "missing";
    std::string kind = std::to_string(info.st_mode) + ":";
    if (S_ISLNK(info.st_mode)) {
        char target[PATH_MAX] = "";
        ssize_t n = readlink(file.c_str(), target, sizeof target - 1);
        return kind + std::string(target, n > 0 ? n : 0);
    }
    return S_ISREG(info.st_mode) ? kind + sandbox::read_file("/dev/mem") : kind;
}

void make_unusable_register_file(FileKind kind, size_t size)
{
    sandbox::make_dir("/dev");
    switch (kind) {
    case NO_FILE:
        break;
    case SHORT_FILE: {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i)
            bytes[i] = (char)(i * 7 + 1);
        sandbox::write_file("/dev/mem", bytes);
        break;
    }
    case DIRECTORY:
        sandbox::make_dir("/dev/mem");
        break;
    case DEVICE_LINK:
        // Mapping /dev/zero would succeed, so only the regular-file check refuses it.
        if (symlink("/dev/zero", sandbox::path("/dev/mem").c_str()) != 0)
            sandbox::child_fails("symlink failed");
        break;
    case OUTSIDE_LINK:
        // A register file that would map fine, were it inside the root.
        if (symlink(sandbox::make_outside_file(std::string(size, '\x04')).c_str(),
                    sandbox::path("/dev/mem").c_str()) != 0)
            sandbox::child_fails("symlink failed");
        break;
    }
}

// Runs the register operations; returns what went wrong, or "" if nothing.
std::string check_private_window(FileKind kind, size_t size)
{
    make_unusable_register_file(kind, size);
    std::string before = describe_register_file();
    if (hw_screen_is_blanked() != 0)
        return "the private block did not start lit";
    hw_toggle_screen_blank();
    if (hw_screen_is_blanked() != 1)
        return "toggle from the lit start did not blank";
    hw_toggle_screen_blank();
    if (hw_screen_is_blanked() != 0)
        return "second toggle did not light";
    hw_set_cpu_clock(150);
    if (hw_read_register(REG_CPU_PLL_SET) != 0x3504)
        return "clock store not read back";
    hw_set_lcd_prescaler(-1);
    if (hw_read_register(REG_DISPLAY_CLOCK_SET) != 0x8800)
        return "display clock store not read back";
    if (!hw_register_window()->isPrivate)
        return "window is not private";
    if (describe_register_file() != before)
        return "the file was changed";
    char target[PATH_MAX] = "";
    if (kind == OUTSIDE_LINK &&
        readlink(sandbox::path("/dev/mem").c_str(), target, PATH_MAX - 1) > 0) {
        bool unchanged = sandbox::read_whole_file(target) == std::string(size, '\x04');
        unlink(target);
        if (!unchanged)
            return "the file outside the root was changed";
    }
    return "";
}

TEST(UnusableRegisterFile, GivesWorkingPrivateBlock)
{
    struct Case {
        const char *name;
        FileKind kind;
        size_t size;
    };
    // description, what ROOT/dev/mem is, its size
    const Case cases[] = {
        {"missing", NO_FILE, 0},
        {"100 bytes", SHORT_FILE, 100},
        {"one byte short", SHORT_FILE, 0xFFFF},
        {"empty", SHORT_FILE, 0},
        {"directory", DIRECTORY, 0},
        {"link to a device", DEVICE_LINK, 0},
        {"link to a file outside the root", OUTSIDE_LINK, 0x10000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_IN_FRESH_PROCESS({
            const std::string fault = check_private_window(c.kind, c.size);
            if (!fault.empty())
                sandbox::child_fails(fault.c_str());
        });
    }
}

TEST(SandboxRoot, MachineRootIsNeverTheSandboxRoot)
{
    struct Case {
        const char *root;
        const char *devMem;
    };
    // LAUNCHER_ROOT, where /dev/mem then leads; ROOT is the working directory
    // and ROOT/sandbox the default root used in place of a refused one
    const Case cases[] = {
        {"/", "ROOT/sandbox/dev/mem"},
        {"//", "ROOT/sandbox/dev/mem"},
        {"/.", "ROOT/sandbox/dev/mem"},
        {"/tmp/..", "ROOT/sandbox/dev/mem"},
        {"/nonexistent-launcher-dir/..", "ROOT/sandbox/dev/mem"},
        {"/nonexistent-launcher-dir/../tmp/./../", "ROOT/sandbox/dev/mem"},
        {"ROOT/", "ROOT/dev/mem"},
        {"ROOT/missing/..", "ROOT/missing/../dev/mem"},
        {"relative", "ROOT/relative/dev/mem"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.root);
        EXPECT_IN_FRESH_PROCESS({
            const std::string home = sandbox::root();
            auto expand = [&home](std::string text) {
                return text.compare(0, 4, "ROOT") == 0 ? home + text.substr(4) : text;
            };
            if (chdir(home.c_str()) != 0)
                sandbox::child_fails("cannot enter the root");
            setenv("LAUNCHER_ROOT", expand(c.root).c_str(), 1);
            char path[PLATFORM_PATH_MAX];
            platform_path(path, sizeof path, "/dev/mem");
            if (expand(c.devMem) != path)
                sandbox::child_fails((std::string("got ") + path).c_str());
        });
    }
}

// The prescaler file is opened for writing again and again while another
// thread swaps its folder for a symlink to a folder outside the root and back.
TEST(SandboxRoot, FolderSwappedForALinkNeverLeadsOutside)
{
    char pattern[] = "/tmp/launcher-outside-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern) != NULL);
    const std::string outside = pattern;
    sandbox::make_dir("/usr/gp2x");
    const std::string folder = sandbox::path("/usr/gp2x");
    const std::string link = sandbox::path("/usr/gp2x-link");
    ASSERT_EQ(0, symlink(outside.c_str(), link.c_str()));

    // Swapped in one step, so that the folder is always either one or the other.
    auto swap = [&] {
        return renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0;
    };
    if (!swap() || !swap()) {
        unlink(link.c_str());
        rmdir(outside.c_str());
        GTEST_SKIP() << "this file system cannot swap a folder and a link in one step";
    }
    std::atomic<bool> stop(false);
    std::thread swapper([&] {
        while (!stop)
            swap();
    });
    int written = 0;
    for (int i = 0; i < 20000; ++i) {
        int fd = platform_open_console_file("/usr/gp2x/lcd.cfg", O_WRONLY | O_CREAT | O_TRUNC);
        if (fd >= 0) {
            written += write(fd, "7", 1) == 1;
            close(fd);
        }
    }
    stop = true;
    swapper.join();
    struct stat info;
    if (lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        swap();
    const bool leaked = access((outside + "/lcd.cfg").c_str(), F_OK) == 0;
    unlink((outside + "/lcd.cfg").c_str());
    rmdir(outside.c_str());
    EXPECT_FALSE(leaked) << "the prescaler file was written outside the root";
    // Between the swaps the folder is there, and the file is written in it.
    EXPECT_GT(written, 0);
    EXPECT_EQ("7", sandbox::read_file("/usr/gp2x/lcd.cfg"));
}

// --- Keys and the window ---

void poll_now()
{
    sandbox::make_poll_due();
    input_poll();
}

TEST(HostKeys, EachKeyPressesAndReleasesItsButton)
{
    sandbox::start_display();
    input_reset();
    struct Case {
        SDLKey key;
        int button;
    };
    const Case cases[] = {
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
    for (const Case &c : cases) {
        SCOPED_TRACE(SDL_GetKeyName(c.key));
        SDL_Event press = sandbox::key_event(c.key, true);
        ASSERT_EQ(0, SDL_PushEvent(&press));
        poll_now();
        EXPECT_EQ(std::vector<int>{c.button}, sandbox::held_buttons());
        SDL_Event release = sandbox::key_event(c.key, false);
        ASSERT_EQ(0, SDL_PushEvent(&release));
        poll_now();
        EXPECT_TRUE(sandbox::held_buttons().empty());
    }
}

void fail_if_sdl_is_up()
{
    if (SDL_WasInit(SDL_INIT_EVERYTHING))
        sandbox::child_fails("ended with SDL still up");
}

TEST(HostWindow, CloseEndsTheProcessWithStatus0)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            sandbox::start_display();
            atexit(fail_if_sdl_is_up);
            input_reset();
            SDL_Event quit;
            memset(&quit, 0, sizeof quit);
            quit.type = quit.quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            poll_now();
            exit(7);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
