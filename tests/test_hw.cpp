// Tests of device control: the register window on the host's register file,
// the CPU clock, the second core, display timing, screen blanking and lcd.cfg.
#include "device/hw.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/sandbox.h"

namespace {

const uint16_t SENTINEL = 0xDEAD;

// Stores a register straight into the file, in place, as the hardware would
// hold it; the launcher's shared mapping sees it at once.
void poke(uint32_t offset, uint16_t value)
{
    int fd = open(sandbox::path("/dev/mem").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    unsigned char bytes[2] = {(unsigned char)(value & 0xFF), (unsigned char)(value >> 8)};
    ASSERT_EQ(2, pwrite(fd, bytes, 2, offset));
    close(fd);
}

std::string clock_line_of(int mhz)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    hw_set_cpu_clock(mhz);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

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

class Registers : public testing::Test {
  protected:
    // NOTE: the window is mapped once per process, so the file must exist
    // before the first register operation; the second core's registers start
    // with other bits set so that the halt has something to keep.
    static void SetUpTestSuite()
    {
        sandbox::write_register_file();
        poke(REG_940_IRQ_ENABLE, 0xBEEF);
        poke(REG_940_IRQ_PENDING, 0x1234);
        poke(REG_940_CONTROL, 0x5A21);
        poke(REG_CLOCK_ENABLE, 0xA5A5);
    }
};

TEST_F(Registers, ClockRequestStoresDividerAndPrintsRequest)
{
    struct Case {
        int mhz;
        uint16_t stored;
    };
    // requested MHz, value at 0x0910
    const Case cases[] = {
        {20, 0x0004},  {21, 0x0004},     {22, 0x0004},      {23, 0x0104},  {33, 0x0504},
        {133, 0x2E04}, {150, 0x3504},    {200, 0x4904},     {646, 0xFE04}, {647, 0xFF04},
        {648, 0xFF04}, {19, 0x0004},     {0, 0x0004},       {-5, 0x0004},  {INT_MIN, 0x0004},
        {649, 0xFF04}, {100000, 0xFF04}, {INT_MAX, 0xFF04},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mhz);
        poke(REG_CPU_PLL_SET, SENTINEL);
        EXPECT_EQ("Setting 920t clock to " + std::to_string(c.mhz) + " Mhz...\n",
                  clock_line_of(c.mhz));
        EXPECT_EQ(c.stored, sandbox::read_register(REG_CPU_PLL_SET));
    }
}

TEST_F(Registers, HaltKeepsOtherBitsAndIsIdempotent)
{
    struct Case {
        uint16_t control, clockEnable;
        uint16_t controlAfter, clockEnableAfter;
    };
    // 0x3B48 and 0x0904 before, then after the halt
    const Case cases[] = {
        {0x0000, 0x0001, 0x0080, 0x0000},
        {0x5A21, 0xA5A5, 0x5AA1, 0xA5A4},
        {0xFFFF, 0xFFFE, 0xFFFF, 0xFFFE},
        {0x0080, 0xFFFF, 0x0080, 0xFFFE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.control << " " << c.clockEnable);
        poke(REG_940_IRQ_ENABLE, 0xBEEF);
        poke(REG_940_IRQ_PENDING, 0x1234);
        poke(REG_940_CONTROL, c.control);
        poke(REG_CLOCK_ENABLE, c.clockEnable);
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            hw_halt_second_core();
            EXPECT_EQ(0x0000, sandbox::read_register(REG_940_IRQ_ENABLE));
            EXPECT_EQ(0xFFFF, sandbox::read_register(REG_940_IRQ_PENDING));
            EXPECT_EQ(c.controlAfter, sandbox::read_register(REG_940_CONTROL));
            EXPECT_EQ(c.clockEnableAfter, sandbox::read_register(REG_CLOCK_ENABLE));
        }
    }
}

TEST_F(Registers, StartupSetsOneFiftyMhzThenHalts)
{
    poke(REG_CPU_PLL_SET, SENTINEL);
    poke(REG_940_IRQ_ENABLE, 0xBEEF);
    poke(REG_940_IRQ_PENDING, 0x1234);
    poke(REG_940_CONTROL, 0x5A21);
    poke(REG_CLOCK_ENABLE, 0xA5A5);

    fflush(stdout);
    testing::internal::CaptureStdout();
    hw_startup();
    fflush(stdout);
    EXPECT_EQ("Setting 920t clock to 150 Mhz...\n", testing::internal::GetCapturedStdout());

    EXPECT_EQ(0x3504, sandbox::read_register(REG_CPU_PLL_SET));
    EXPECT_EQ(0x0000, sandbox::read_register(REG_940_IRQ_ENABLE));
    EXPECT_EQ(0xFFFF, sandbox::read_register(REG_940_IRQ_PENDING));
    EXPECT_EQ(0x5AA1, sandbox::read_register(REG_940_CONTROL));
    EXPECT_EQ(0xA5A4, sandbox::read_register(REG_CLOCK_ENABLE));
}

TEST_F(Registers, PrescalerSetsDisplayClockHighByte)
{
    struct Case {
        int prescaler;
        uint16_t stored;
    };
    // prescaler, value at 0x0924
    const Case cases[] = {
        {0, 0x8900},   {1, 0x8A00},       {-1, 0x8800},      {-10, 0x7F00},
        {118, 0xFF00}, {119, 0x0000},     {-138, 0xFF00},    {-137, 0x0000},
        {375, 0x0000}, {INT_MAX, 0x8800}, {INT_MIN, 0x8900},
    };
    lcdPrescaler = 7;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prescaler);
        poke(REG_DISPLAY_CLOCK_SET, SENTINEL);
        hw_set_lcd_prescaler(c.prescaler);
        EXPECT_EQ(c.stored, sandbox::read_register(REG_DISPLAY_CLOCK_SET));
    }
    EXPECT_EQ(7, lcdPrescaler);
}

TEST_F(Registers, ToggleInvertsLineAndWireCarriesItToLevel)
{
    struct Case {
        uint16_t out, level;
        uint16_t outAfter, levelAfter;
        int blankedAfter;
    };
    // OUT and LEVEL before, then after one toggle, and the blanked reading
    const Case cases[] = {
        {0x0004, 0x0004, 0x0000, 0x0000, 1},
        {0x0F0C, 0xF0F4, 0x0F08, 0xF0F0, 1},
        {0x0F08, 0xF0F0, 0x0F0C, 0xF0F4, 0},
        {0xFFFF, 0x0004, 0xFFFB, 0x0000, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.out << " " << c.level);
        poke(REG_GPIO_H_OUT, c.out);
        poke(REG_GPIO_H_LEVEL, c.level);

        hw_toggle_screen_blank();
        EXPECT_EQ(c.outAfter, sandbox::read_register(REG_GPIO_H_OUT));
        EXPECT_EQ(c.levelAfter, sandbox::read_register(REG_GPIO_H_LEVEL));
        EXPECT_EQ(c.blankedAfter, hw_screen_is_blanked());

        hw_toggle_screen_blank();
        EXPECT_EQ(c.out, sandbox::read_register(REG_GPIO_H_OUT));
        EXPECT_EQ(c.level, sandbox::read_register(REG_GPIO_H_LEVEL));
        EXPECT_EQ(!c.blankedAfter, hw_screen_is_blanked());
    }
}

TEST_F(Registers, BlankedIsReadFromLevelNotOutput)
{
    struct Case {
        uint16_t out, level;
        int blanked;
    };
    // OUT, LEVEL, blanked reading
    const Case cases[] = {
        {0x0004, 0x0000, 1},
        {0x0000, 0x0004, 0},
        {0xFFFF, 0xFFFB, 1},
        {0x0000, 0xFFFF, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.out << " " << c.level);
        poke(REG_GPIO_H_OUT, c.out);
        poke(REG_GPIO_H_LEVEL, c.level);
        EXPECT_EQ(c.blanked, hw_screen_is_blanked());
    }
}

TEST_F(Registers, AnotherProcessReadsTheStoresFromTheFile)
{
    poke(REG_GPIO_H_OUT, 0x0004);
    poke(REG_GPIO_H_LEVEL, 0x0104);
    clock_line_of(200);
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

TEST_F(Registers, WindowIsMappedOnceFromTheFile)
{
    hw_map_registers();
    const RegisterWindow *window = hw_register_window();
    volatile uint16_t *regs = window->regs;
    EXPECT_EQ(0, window->isPrivate);

    for (int i = 0; i < 100; ++i) {
        clock_line_of(133);
        hw_toggle_screen_blank();
        hw_screen_is_blanked();
        hw_set_lcd_prescaler(i);
        hw_map_registers();
    }
    EXPECT_EQ(regs, hw_register_window()->regs);
    EXPECT_EQ(1, mappings_of(sandbox::path("/dev/mem")));
}

// Fresh processes: the window and the root are fixed at first use.
class FreshProcessDeathTest : public testing::Test {
  protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

enum FileKind { NO_FILE, SHORT_FILE, DIRECTORY, DEVICE_LINK, OUTSIDE_LINK };

// A file outside every sandbox root, for links that lead out of one.
std::string outside_file(const std::string &bytes)
{
    char path[] = "/tmp/launcher-outside-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
        abort();
    close(fd);
    return path;
}

std::string file_bytes(const std::string &path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
        (void)!symlink("/dev/zero", sandbox::path("/dev/mem").c_str());
        break;
    case OUTSIDE_LINK:
        // A register file that would map fine, were it inside the root.
        (void)!symlink(outside_file(std::string(size, '\x04')).c_str(),
                       sandbox::path("/dev/mem").c_str());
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
        bool unchanged = file_bytes(target) == std::string(size, '\x04');
        unlink(target);
        if (!unchanged)
            return "the file outside the root was changed";
    }
    return "";
}

TEST_F(FreshProcessDeathTest, UnusableRegisterFileGivesWorkingPrivateBlock)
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
        EXPECT_EXIT(
            {
                std::string fault = check_private_window(c.kind, c.size);
                fprintf(stderr, "%s\n", fault.c_str());
                exit(fault.empty() ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST_F(FreshProcessDeathTest, MachineRootIsNeverTheSandboxRoot)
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
        EXPECT_EXIT(
            {
                std::string home = sandbox::root();
                auto expand = [&home](std::string text) {
                    return text.compare(0, 4, "ROOT") == 0 ? home + text.substr(4) : text;
                };
                if (chdir(home.c_str()) != 0)
                    exit(2);
                setenv("LAUNCHER_ROOT", expand(c.root).c_str(), 1);
                char path[PLATFORM_PATH_MAX];
                platform_path(path, sizeof path, "/dev/mem");
                fprintf(stderr, "got %s\n", path);
                exit(expand(c.devMem) == path ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

class PrescalerFile : public testing::Test {
  protected:
    void SetUp() override
    {
        sandbox::remove_tree("/usr/gp2x");
        sandbox::make_dir("/usr/gp2x");
    }
};

TEST_F(PrescalerFile, SaveWritesBareDecimalAndLoadReadsThreeCharacters)
{
    struct Case {
        int value;
        const char *bytes;
        int loaded;
    };
    // saved value, the file's bytes, the value loaded back
    const Case cases[] = {
        {-3, "-3", -3},    {0, "0", 0},         {-250, "-250", -25},           {999, "999", 999},
        {-99, "-99", -99}, {1000, "1000", 100}, {INT_MIN, "-2147483648", -21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        sandbox::write_file("/usr/gp2x/lcd.cfg", "99999999\n");
        lcdPrescaler = c.value;
        hw_save_lcd_prescaler();
        EXPECT_EQ(c.bytes, sandbox::read_file("/usr/gp2x/lcd.cfg"));
        lcdPrescaler = 42;
        hw_load_lcd_prescaler();
        EXPECT_EQ(c.loaded, lcdPrescaler);
    }
}

TEST_F(PrescalerFile, LoadParsesFirstThreeCharactersOfFirstLine)
{
    const int BEFORE = 42;
    enum Kind { CONTENT, MISSING, DIRECTORY_NAMED_LIKE_FILE };
    struct Case {
        const char *name;
        Kind kind;
        std::string content;
        int loaded;
    };
    std::string digits;
    while (digits.size() < 1000000)
        digits += "1234567890";
    std::string binary;
    for (int i = 0; i < 4096; ++i)
        binary += (char)(0xFF - i % 37);
    const std::string zeroThenDigits("\00012", 3);
    // description, what lcd.cfg is, its content, lcdPrescaler after loading
    const Case cases[] = {
        {"12", CONTENT, "12", 12},
        {"-7 and line feed", CONTENT, "-7\n", -7},
        {"1000", CONTENT, "1000", 100},
        {"-100", CONTENT, "-100", -10},
        {"letters", CONTENT, "abc", 0},
        {"line feed first", CONTENT, "\n5", 0},
        {"-250", CONTENT, "-250", -25},
        {"two leading spaces", CONTENT, "  7", 7},
        {"three leading spaces", CONTENT, "   7", 0},
        {"second line ignored", CONTENT, "4\n56", 4},
        {"megabyte of digits", CONTENT, digits, 123},
        {"binary", CONTENT, binary, 0},
        {"digit before binary", CONTENT, " 4\xff\x01\x80", 4},
        {"zero byte first", CONTENT, zeroThenDigits, 0},
        {"empty", CONTENT, "", BEFORE},
        {"missing", MISSING, "", BEFORE},
        {"directory", DIRECTORY_NAMED_LIKE_FILE, "", BEFORE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::remove_tree("/usr/gp2x/lcd.cfg");
        if (c.kind == CONTENT)
            sandbox::write_file("/usr/gp2x/lcd.cfg", c.content);
        else if (c.kind == DIRECTORY_NAMED_LIKE_FILE)
            sandbox::make_dir("/usr/gp2x/lcd.cfg");
        lcdPrescaler = BEFORE;
        hw_load_lcd_prescaler();
        EXPECT_EQ(c.loaded, lcdPrescaler);
    }
}

TEST_F(PrescalerFile, NothingOutsideTheRootIsReadOrWrittenAndNothingBlocks)
{
    enum Kind { FILE_LINK, DIRECTORY_LINK, NAMED_PIPE };
    struct Case {
        const char *name;
        Kind kind;
    };
    // description, what stands at the prescaler file's place
    const Case cases[] = {
        {"lcd.cfg links to a file outside", FILE_LINK},
        {"/usr/gp2x links to a directory outside", DIRECTORY_LINK},
        {"lcd.cfg is a named pipe", NAMED_PIPE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::remove_tree("/usr/gp2x");
        sandbox::make_dir("/usr");
        const std::string outside = outside_file("77");
        const std::string outsideDir = outside + ".d";
        ASSERT_EQ(0, mkdir(outsideDir.c_str(), 0700));
        if (c.kind == DIRECTORY_LINK) {
            ASSERT_EQ(0, rename(outside.c_str(), (outsideDir + "/lcd.cfg").c_str()));
            ASSERT_EQ(0, symlink(outsideDir.c_str(), sandbox::path("/usr/gp2x").c_str()));
        } else {
            sandbox::make_dir("/usr/gp2x");
        }
        if (c.kind == FILE_LINK) {
            ASSERT_EQ(0, symlink(outside.c_str(), sandbox::path("/usr/gp2x/lcd.cfg").c_str()));
        }
        if (c.kind == NAMED_PIPE) {
            ASSERT_EQ(0, mkfifo(sandbox::path("/usr/gp2x/lcd.cfg").c_str(), 0600));
        }
        const std::string target = c.kind == DIRECTORY_LINK ? outsideDir + "/lcd.cfg" : outside;

        // Ends the run rather than hang it if an open waits on the pipe.
        alarm(20);
        lcdPrescaler = 5;
        hw_load_lcd_prescaler();
        EXPECT_EQ(5, lcdPrescaler);
        hw_save_lcd_prescaler();
        alarm(0);
        if (c.kind != NAMED_PIPE) {
            EXPECT_EQ("77", file_bytes(target));
        }
        (void)!system(("rm -rf '" + outside + "' '" + outsideDir + "'").c_str());
    }
}

TEST_F(PrescalerFile, SaveWithoutWritablePlaceWritesNothing)
{
    struct Case {
        const char *name;
        const char *directory;
    };
    // description, the directory made in place of the file (none: no /usr/gp2x)
    const Case cases[] = {
        {"no /usr/gp2x", nullptr},
        {"lcd.cfg is a directory", "/usr/gp2x/lcd.cfg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::remove_tree("/usr/gp2x");
        if (c.directory)
            sandbox::make_dir(c.directory);
        lcdPrescaler = -5;
        hw_save_lcd_prescaler();
        EXPECT_EQ(c.directory != nullptr, sandbox::exists("/usr/gp2x"));
        struct stat info;
        bool isDirectoryOrMissing =
            stat(sandbox::path("/usr/gp2x/lcd.cfg").c_str(), &info) != 0 || S_ISDIR(info.st_mode);
        EXPECT_TRUE(isDirectoryOrMissing);
    }
}

} // namespace
