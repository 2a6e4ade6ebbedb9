// Tests of device control: the register window on the host's register file,
// the CPU clock, the second core, display timing, screen blanking and lcd.cfg.
#include "device/hw.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/transcript.h"

// The launcher's own main (support/launcher_main.cpp).
int launcher_main(int argc, char **argv);

namespace {

// No stored value expected below equals this, so a store that never happens cannot pass unnoticed.
const uint16_t SENTINEL = 0xDEAD;

// A line printed on standard output, and registers as they stood right then.
struct PrintedLine {
    std::string text;
    uint16_t clock, irqEnable, irqPending;
};

// Shared by record_line(), which stdio calls with a null cookie here, and lines_printed_by(),
// which empties it before each run.
std::vector<PrintedLine> printed;

// The write function of the stream below. It reads the registers while the printing call is still
// under way, which shows whether a store came before or after the line. Returning the full size
// tells stdio that all bytes were taken; less would count as a write error.
ssize_t record_line(void *, const char *bytes, size_t size)
{
    PrintedLine line = {std::string(bytes, size), hw_read_register(REG_CPU_PLL_SET),
                        hw_read_register(REG_940_IRQ_ENABLE),
                        hw_read_register(REG_940_IRQ_PENDING)};
    printed.push_back(line);
    return (ssize_t)size;
}

// Runs `step` with standard output line-buffered into record_line, so that
// each line is seen the moment it is printed.
std::vector<PrintedLine> lines_printed_by(void (*step)(void))
{
    printed.clear();
    cookie_io_functions_t io = {NULL, record_line, NULL, NULL};
    FILE *recorder = fopencookie(NULL, "w", io);
    if (!recorder) {
        ADD_FAILURE() << "fopencookie failed";
        return printed;
    }
    // With line buffering, stdio hands over the text at each line feed. Full buffering would hold
    // it until fclose(), when the step is over and the registers already have their final values.
    setvbuf(recorder, NULL, _IOLBF, 0);
    fflush(stdout);
    FILE *real = stdout;
    // Relies on the C library letting `stdout` be assigned. It is put back before the recorder is
    // closed, so that nothing can print to a closed stream.
    stdout = recorder;
    step();
    stdout = real;
    // Closing flushes a last line that had no line feed, so `printed` is complete only after this.
    fclose(recorder);
    return printed;
}

// The register file lives on from one test to the next, so each test first writes the registers
// whose earlier contents matter to it.
class Registers : public testing::Test {
  protected:
    // NOTE: the window is mapped once per process, so the file must exist
    // before the first register operation; the second core's registers start
    // with other bits set so that the halt has something to keep.
    static void SetUpTestSuite()
    {
        sandbox::write_register_file();
        sandbox::write_register(REG_940_IRQ_ENABLE, 0xBEEF);
        sandbox::write_register(REG_940_IRQ_PENDING, 0x1234);
        sandbox::write_register(REG_940_CONTROL, 0x5A21);
        sandbox::write_register(REG_CLOCK_ENABLE, 0xA5A5);
    }
};

TEST_F(Registers, ClockRequestStoresDividerAndPrintsRequest)
{
    // The low byte is 04 throughout and the high byte grows with the request: 133 gives 2E, 150
    // gives 35. Requests below 20 store what 20 does and those above 648 what 648 does, so extreme
    // values cannot wrap round in the high byte. The printed line still names the number asked
    // for, not the limited one.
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
        sandbox::write_register(REG_CPU_PLL_SET, SENTINEL);
        EXPECT_EQ("Setting 920t clock to " + std::to_string(c.mhz) + " Mhz...\n",
                  sandbox::stdout_of([&] { hw_set_cpu_clock(c.mhz); }));
        EXPECT_EQ(c.stored, sandbox::read_register(REG_CPU_PLL_SET));
    }
}

TEST_F(Registers, HaltKeepsOtherBitsAndIsIdempotent)
{
    // The halt sets bit 7 of the control register and clears bit 0 of the clock enable, leaving
    // the others: 0x5A21 becomes 0x5AA1 and 0xA5A5 becomes 0xA5A4. The last two rows start with
    // one of the two bits already as wanted.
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
        sandbox::write_register(REG_940_IRQ_ENABLE, 0xBEEF);
        sandbox::write_register(REG_940_IRQ_PENDING, 0x1234);
        sandbox::write_register(REG_940_CONTROL, c.control);
        sandbox::write_register(REG_CLOCK_ENABLE, c.clockEnable);
        // The second round starts from what the first one left, without writing the registers
        // again, so a halt that flipped bits instead of setting and clearing them would fail here.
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
    sandbox::write_register(REG_CPU_PLL_SET, SENTINEL);
    sandbox::write_register(REG_940_IRQ_ENABLE, 0xBEEF);
    sandbox::write_register(REG_940_IRQ_PENDING, 0x1234);
    sandbox::write_register(REG_940_CONTROL, 0x5A21);
    sandbox::write_register(REG_CLOCK_ENABLE, 0xA5A5);

    // The clock line is printed just before the clock store: the second core's
    // registers must still be untouched then.
    const std::vector<PrintedLine> lines = lines_printed_by(hw_startup);
    // An assertion, because the lines below read the first entry.
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("Setting 920t clock to 150 Mhz...\n", lines[0].text);
    // The old value is still there, so the line is printed ahead of the store it announces.
    EXPECT_EQ(SENTINEL, lines[0].clock);
    EXPECT_EQ(0xBEEF, lines[0].irqEnable) << "the halt came before the clock";
    EXPECT_EQ(0x1234, lines[0].irqPending) << "the halt came before the clock";

    EXPECT_EQ(0x3504, sandbox::read_register(REG_CPU_PLL_SET));
    EXPECT_EQ(0x0000, sandbox::read_register(REG_940_IRQ_ENABLE));
    EXPECT_EQ(0xFFFF, sandbox::read_register(REG_940_IRQ_PENDING));
    EXPECT_EQ(0x5AA1, sandbox::read_register(REG_940_CONTROL));
    EXPECT_EQ(0xA5A4, sandbox::read_register(REG_CLOCK_ENABLE));
}

// Runs the launcher's main on a card of one shortcut until its first pause,
// the one after the first frame, and ends the process there: with status 0 if
// everything before came in the order `want` gives.
void start_up_until_the_first_pause()
{
    // The saved prescaler is loaded before the clock is set, and the display
    // timing is written last.
    static const std::vector<std::string> want = {
        "Initializating SDL...\t\t\t\tOK",
        "Setting video mode...\t\t\t\tOK",
        "Initialize TrueType API...\t\t\tOK",
        "Loading \"font.ttf\"...\t\t\t\tOK",
        "Opening joystick device...\t\t\tOK",
        "Setting 920t clock to 150 Mhz...",
        "store 0910=3504",
        "store 3B42=0000",
        "store 3B46=FFFF",
        "store 3B48=5AA1",
        "store 0904=A5A4",
        "Setting 920t clock to 133 Mhz...",
        "store 0910=2E04",
        "store 0924=8600",
        "Loading \"background.img\"...\t\t\t\tOK",
        "Loading \"icon.img\"...\t\t\t\tOK",
        "flip",
        "pause 10",
    };
    // SDL's dummy driver needs no display. The variable has to be set before the launcher starts
    // SDL, which reads it then.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    sandbox::write_register_file();
    sandbox::write_register(REG_940_IRQ_ENABLE, 0xBEEF);
    sandbox::write_register(REG_940_IRQ_PENDING, 0x1234);
    sandbox::write_register(REG_940_CONTROL, 0x5A21);
    sandbox::write_register(REG_CLOCK_ENABLE, 0xA5A5);
    // The -3 shows up in the expected order as "store 0924=8600": the high byte is 0x89 - 3 =
    // 0x86. Without a load before that store, the value would not depend on this file.
    sandbox::write_file("/usr/gp2x/lcd.cfg", "-3");
    sandbox::add_shortcut("game");
    transcript::begin();
    // Registered before the launcher starts, since its main is stopped only from inside this
    // callback. The callback captures nothing; it can use `want` because that is static.
    transcript::stop_at("pause 10", [](const std::vector<std::string> &seen) {
        transcript::end();
        // The whole list is compared, so an extra, missing or swapped entry fails, and the message
        // shows both orders.
        if (seen != want) {
            const std::string why = "start-up in this order:\n" + transcript::show(seen) +
                                    "not:\n" + transcript::show(want);
            sandbox::child_fails(why.c_str());
        }
        sandbox::end_child(0);
    });
    // A writable array, because argv holds plain char pointers; the list ends with a null pointer
    // as main expects.
    char name[] = "launcher";
    char *argv[] = {name, nullptr};
    launcher_main(1, argv);
    // Reached only if main gives up before its first pause, which must not count as success.
    sandbox::child_fails("the launcher's main returned");
}

TEST(StartUp, EveryStepInOrderUntilTheFirstFrame)
{
    // Needs its own process: the register window is mapped once per process and would already
    // belong to another test's set-up, and the function ends the process it runs in.
    EXPECT_IN_FRESH_PROCESS(start_up_until_the_first_pause());
}

TEST_F(Registers, PrescalerSetsDisplayClockHighByte)
{
    // The high byte is 0x89 plus the prescaler, modulo 256, and the low byte is 0. So -10 gives
    // 0x7F, 118 gives 0xFF and 119 wraps to 0x00. INT_MAX ends in FF, and 0x89 + 0xFF = 0x188
    // leaves 0x88.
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
    // Setting the timing must not touch the saved value in the global; 7 is none of the prescalers
    // passed below, so a stray assignment shows.
    lcdPrescaler = 7;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prescaler);
        sandbox::write_register(REG_DISPLAY_CLOCK_SET, SENTINEL);
        hw_set_lcd_prescaler(c.prescaler);
        EXPECT_EQ(c.stored, sandbox::read_register(REG_DISPLAY_CLOCK_SET));
    }
    EXPECT_EQ(7, lcdPrescaler);
}

TEST_F(Registers, ToggleInvertsLineAndWireCarriesItToLevel)
{
    // The line is bit 2, mask 0x0004. A toggle flips it in OUT, LEVEL follows, and the other bits
    // of both stay: 0x0F0C and 0xF0F4 become 0x0F08 and 0xF0F0. The display reads as blanked when
    // the bit in LEVEL is 0.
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
        sandbox::write_register(REG_GPIO_H_OUT, c.out);
        sandbox::write_register(REG_GPIO_H_LEVEL, c.level);

        hw_toggle_screen_blank();
        EXPECT_EQ(c.outAfter, sandbox::read_register(REG_GPIO_H_OUT));
        EXPECT_EQ(c.levelAfter, sandbox::read_register(REG_GPIO_H_LEVEL));
        EXPECT_EQ(c.blankedAfter, hw_screen_is_blanked());

        // OUT and LEVEL agree on the bit at the start of each row, so a second toggle must bring
        // back both values exactly.
        hw_toggle_screen_blank();
        EXPECT_EQ(c.out, sandbox::read_register(REG_GPIO_H_OUT));
        EXPECT_EQ(c.level, sandbox::read_register(REG_GPIO_H_LEVEL));
        EXPECT_EQ(!c.blankedAfter, hw_screen_is_blanked());
    }
}

TEST_F(Registers, BlankedIsReadFromLevelNotOutput)
{
    // In each row OUT and LEVEL disagree on bit 2, so a reading taken from OUT would give the
    // opposite answer.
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
        sandbox::write_register(REG_GPIO_H_OUT, c.out);
        sandbox::write_register(REG_GPIO_H_LEVEL, c.level);
        EXPECT_EQ(c.blanked, hw_screen_is_blanked());
    }
}

class PrescalerFile : public testing::Test {
  protected:
    void SetUp() override
    {
        // Leaves an empty directory, so a prescaler file from an earlier test cannot be loaded by
        // mistake.
        sandbox::remove_tree("/usr/gp2x");
        sandbox::make_dir("/usr/gp2x");
    }
};

TEST_F(PrescalerFile, SaveWritesBareDecimalAndLoadReadsThreeCharacters)
{
    // Saving writes the whole number, but loading takes only three characters, sign included. So
    // -250 comes back as -25, 1000 as 100, and INT_MIN, from "-21", as -21.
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
        // Longer than most of the saved texts, so a save that overwrote without first emptying the
        // file would leave some of the nines behind.
        sandbox::write_file("/usr/gp2x/lcd.cfg", "99999999\n");
        lcdPrescaler = c.value;
        hw_save_lcd_prescaler();
        EXPECT_EQ(c.bytes, sandbox::read_file("/usr/gp2x/lcd.cfg"));
        // Not a value that any row loads, so a load that does nothing is not mistaken for a good
        // one.
        lcdPrescaler = 42;
        hw_load_lcd_prescaler();
        EXPECT_EQ(c.loaded, lcdPrescaler);
    }
}

TEST_F(PrescalerFile, LoadParsesFirstThreeCharactersOfFirstLine)
{
    // Differs from each parsed result below, which separates text without a number, loaded as 0,
    // from a file that gives nothing to read and leaves the variable alone.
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
    // The bytes run from 0xFF down to 0xDB and start over, so there is no digit, sign, line feed
    // or zero byte among them.
    std::string binary;
    for (int i = 0; i < 4096; ++i)
        binary += (char)(0xFF - i % 37);
    // The escape takes exactly three octal digits, so this is a zero byte followed by '1' and '2'.
    // The length is given because the constructor would otherwise stop at the zero byte and make
    // an empty string.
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
        // Clears whatever the previous row put there, be it a file or a directory; for the missing
        // case nothing is put back.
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
        // Only the parent is made, because /usr/gp2x itself becomes a link in one case and a real
        // directory in the others.
        sandbox::make_dir("/usr");
        const std::string outside = sandbox::make_outside_file("77");
        const std::string outsideDir = outside + ".d";
        ASSERT_EQ(0, mkdir(outsideDir.c_str(), 0700));
        if (c.kind == DIRECTORY_LINK) {
            // Moved in under the name lcd.cfg, so that following the directory link would really
            // lead to a readable file and the test would notice.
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
        sandbox::hang_guard(20);
        // The outside file holds 77. Loading through a link would change this 5 to 77, and saving
        // through one would replace the 77 with 5, so both directions leave a trace.
        lcdPrescaler = 5;
        hw_load_lcd_prescaler();
        EXPECT_EQ(5, lcdPrescaler);
        hw_save_lcd_prescaler();
        sandbox::hang_guard(0);
        if (c.kind != NAMED_PIPE) {
            EXPECT_EQ("77", sandbox::read_whole_file(target));
        }
        // The file goes before its directory, since rmdir() needs it empty. One of the two
        // unlink() calls finds nothing, as the file has only one name by now; the results are
        // ignored for that reason.
        unlink(target.c_str());
        unlink(outside.c_str());
        rmdir(outsideDir.c_str());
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
        // Saving must not create the missing directory, nor remove the one that is there.
        EXPECT_EQ(c.directory != nullptr, sandbox::exists("/usr/gp2x"));
        struct stat info;
        // When stat() fails, `info` is not filled in; the order of the two tests keeps it from
        // being read then.
        bool isDirectoryOrMissing =
            stat(sandbox::path("/usr/gp2x/lcd.cfg").c_str(), &info) != 0 || S_ISDIR(info.st_mode);
        EXPECT_TRUE(isDirectoryOrMissing);
    }
}

} // namespace
