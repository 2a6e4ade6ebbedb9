// The shortcut catalogue on real directories under the sandbox root: which
// names it keeps, in what order, with which icon, and what it releases.
#include <limits.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <SDL_image.h>
#include <gtest/gtest.h>

#include "launcher/images.h"
#include "launcher/menu.h"
#include "launcher/shortcuts.h"
#include "screen/draw.h"
#include "screen/screen.h"
#include "support/pictures.h"
#include "support/sandbox.h"

namespace {

const std::string DIR = "/mnt/sd/shortcuts";
const char VALGRIND[] = "/usr/bin/valgrind";
// Set in the copy of this program that runs under valgrind.
const char UNDER_VALGRIND[] = "SHORTCUTS_TEST_UNDER_VALGRIND";

// Files made directly, without a shell per file, for the large listings.
void touch(const std::string &name)
{
    sandbox::write_file(DIR + "/" + name, "#!/bin/sh\n");
}

void fresh_dir()
{
    sandbox::remove_tree(DIR);
    sandbox::make_dir(DIR);
}

std::vector<std::string> catalogue()
{
    std::vector<std::string> names;
    for (int i = 0; i < shortcutTable.count; ++i)
        names.push_back(shortcutTable.entries[i].name);
    return names;
}

const ShortcutEntry *entry_named(const std::string &name)
{
    for (int i = 0; i < shortcutTable.count; ++i)
        if (name == shortcutTable.entries[i].name)
            return &shortcutTable.entries[i];
    return NULL;
}

std::string scan_output()
{
    return sandbox::stdout_of(shortcuts_scan);
}

std::string icon_line(const std::string &name, const char *ending)
{
    return "Loading \"" + sandbox::path(DIR + "/" + name + ".img") + "\"...\t\t\t\t" + ending +
           "\n";
}

class Shortcuts : public testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        sandbox::start_display();
        sandbox::stdout_of(launcher_load_images);
    }
    void SetUp() override
    {
        fresh_dir();
    }
};

TEST_F(Shortcuts, KeepsScriptNamesInByteOrder)
{
    struct Case {
        const char *label;
        std::vector<std::string> scripts;
        std::vector<std::string> icons;
        std::vector<std::string> dirs;
        std::vector<std::string> expected;
    };
    // label, scripts, icons (NAME for NAME.img), directories, catalogue
    const Case cases[] = {
        {"capitals first, dot-names and icons dropped",
         {"b", "a", ".hidden", "C"},
         {"a"},
         {},
         {"C", "a", "b"}},
        {"only a small .img ending marks an icon",
         {"x.IMG", "x.Img"},
         {"y"},
         {},
         {"x.IMG", "x.Img"}},
        {"a name with .img inside it", {"my.img.sh"}, {}, {}, {"my.img.sh"}},
        {"a subdirectory is listed like a file", {"z"}, {}, {"sub"}, {"sub", "z"}},
        {"names shorter than the ending",
         {"a", "ab", "img", "mg"},
         {},
         {},
         {"a", "ab", "img", "mg"}},
        {"empty directory", {}, {}, {}, {}},
        {"only dot-names and icons", {".a", "..b", ".img"}, {"a", "b"}, {".d"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fresh_dir();
        for (const std::string &name : c.scripts)
            sandbox::add_shortcut(name);
        for (const std::string &name : c.icons)
            sandbox::add_icon(name, "icon.img");
        for (const std::string &name : c.dirs)
            sandbox::make_dir(DIR + "/" + name);
        scan_output();
        EXPECT_EQ(c.expected, catalogue());
    }
}

TEST_F(Shortcuts, EntryShowsItsOwnPictureOrTheDefaultIcon)
{
    for (const char *name : {"b", "a", ".hidden", "C"})
        sandbox::add_shortcut(name);
    // A picture of another size than icon.img, so it is told apart.
    sandbox::add_icon("a", "warning.img");
    scan_output();

    ASSERT_EQ(3, shortcutTable.count);
    const ShortcutEntry *own = entry_named("a");
    ASSERT_TRUE(own);
    ASSERT_NE(defaultIcon, own->icon);
    ASSERT_TRUE(own->icon);
    EXPECT_EQ(1, own->ownsIcon);
    EXPECT_EQ(120, own->icon->w);
    EXPECT_EQ(100, own->icon->h);
    EXPECT_EQ(SDL_SRCCOLORKEY, own->icon->flags & SDL_SRCCOLORKEY);
    for (const char *name : {"C", "b"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(defaultIcon, entry_named(name)->icon);
        EXPECT_EQ(0, entry_named(name)->ownsIcon);
    }
}

TEST_F(Shortcuts, UnreadableDirectoryGivesEmptyCatalogue)
{
    struct Case {
        const char *label;
        bool dirIsFile;
    };
    const Case cases[] = {
        {"directory removed since the last scan", false},
        {"a file where the directory belongs", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fresh_dir();
        sandbox::add_shortcut("a");
        sandbox::add_icon("a", "icon.img");
        scan_output();
        ASSERT_EQ(1, shortcutTable.count);

        sandbox::remove_tree(DIR);
        if (c.dirIsFile)
            sandbox::write_file(DIR, "not a directory");
        EXPECT_EQ("", scan_output());
        EXPECT_EQ(0, shortcutTable.count);
    }
    sandbox::remove_tree("/mnt");
    scan_output();
    EXPECT_EQ(0, shortcutTable.count);
}

TEST_F(Shortcuts, NamesAreKeptByteExact)
{
    std::vector<std::string> names = {
        "say \"hi\"", "$HOME", "`id`",    "back\\slash", "two  spaces ", " lead",
        "new\nline",  "it's",  "caf\xe9", "\xff\xfe",    "a;b|c&d",
    };
    for (const std::string &name : names)
        sandbox::add_shortcut(name);
    scan_output();
    // strcmp order: bytes compared unsigned, as std::string compares them.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, catalogue());
}

TEST_F(Shortcuts, OverlongNamesAreSkippedWhole)
{
    const std::string longest(SHORTCUT_NAME_SIZE - 1, 'k');
    const std::string tooLong(SHORTCUT_NAME_SIZE, 'j');
    touch(longest);
    touch(tooLong);
    touch(std::string(255, 'l'));
    touch("m");
    scan_output();
    EXPECT_EQ(std::vector<std::string>({longest, "m"}), catalogue());
}

TEST_F(Shortcuts, KeepsTheFirstEntriesInSortOrderWhenFull)
{
    std::vector<std::string> names;
    // Created in reverse so directory order is not sort order.
    for (int i = SHORTCUT_CAPACITY + 1; i >= 0; --i) {
        char name[16]; // "n" and any int: GCC checks the whole range at -O0
        snprintf(name, sizeof name, "n%03d", i);
        names.insert(names.begin(), name);
        touch(name);
    }
    touch(".hidden");
    scan_output();
    ASSERT_EQ(SHORTCUT_CAPACITY, shortcutTable.count);
    names.resize(SHORTCUT_CAPACITY);
    EXPECT_EQ(names, catalogue());
}

TEST_F(Shortcuts, BadIconFileFallsBackToTheDefaultIcon)
{
    const std::string png = sandbox::read_whole_file("icon.img");

    struct Case {
        const char *label;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"first half of a PNG", png.substr(0, png.size() / 2)},
        {"text", "not a picture\n"},
        {"larger than the screen", pictures::bytes_of(pictures::write_png_rgba, 321, 240)},
        {"4096 squared in 1-bit grey", pictures::bytes_of(pictures::write_png_grey, 4096, 4096)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fresh_dir();
        sandbox::add_shortcut("bad");
        sandbox::write_file(DIR + "/bad.img", c.bytes);
        sandbox::add_shortcut("good");
        sandbox::add_icon("good", "icon.img");

        EXPECT_EQ(icon_line("bad", "ERROR") + icon_line("good", "OK"), scan_output());
        ASSERT_EQ(2, shortcutTable.count);
        EXPECT_EQ(defaultIcon, shortcutTable.entries[0].icon);
        EXPECT_EQ(0, shortcutTable.entries[0].ownsIcon);
        EXPECT_EQ(1, shortcutTable.entries[1].ownsIcon);
    }
}

TEST_F(Shortcuts, IconsInOtherFormatsAreRefusedAndTheMenuStillComesUp)
{
    // "0good" sorts first, so it takes the first slot: its icon's left half
    // is magenta, which the key makes transparent, its right half green.
    const int x = 53;
    const int y = 90;
    for (const pictures::UnreadFile &file : pictures::unread_files()) {
        SCOPED_TRACE(file.label);
        fresh_dir();
        sandbox::add_shortcut("0good");
        pictures::write_keyed(sandbox::path(DIR + "/0good.img"), pictures::KEYED_PNG);
        std::string expected = "Loading \"background.img\"...\t\t\t\tOK\n"
                               "Loading \"icon.img\"...\t\t\t\tOK\n" +
                               icon_line("0good", "OK");
        for (int i = 0; i < file.copies; ++i) {
            const std::string name = "bad" + std::to_string(100 + i);
            sandbox::add_shortcut(name);
            sandbox::write_file(DIR + "/" + name + ".img", file.bytes);
            expected += icon_line(name, "ERROR");
        }
        // The launcher's first frame, in a child that a hang or a crash ends.
        const sandbox::ChildResult child = sandbox::run_in_child([&] {
            sandbox::hang_guard(60);
            menuScreen.prepare();
            menuScreen.draw();
            sandbox::hang_guard(0);
            if (!shortcutTable.entries[0].ownsIcon)
                sandbox::child_fails("the good icon did not load");
            for (int i = 1; i < shortcutTable.count; ++i)
                if (shortcutTable.entries[i].icon != defaultIcon)
                    sandbox::child_fails("a refused icon does not show the default icon");
            uint8_t left[3], right[3];
            sandbox::pixel_rgb(screen, x - 4, y, &left[0], &left[1], &left[2]);
            sandbox::pixel_rgb(screen, x + 4, y, &right[0], &right[1], &right[2]);
            uint8_t behind[3];
            sandbox::pixel_rgb(backgroundImage, x - 4, y, &behind[0], &behind[1], &behind[2]);
            if (memcmp(left, behind, 3) != 0 || right[0] != 0 || right[1] != 255 || right[2] != 0)
                sandbox::child_fails("the good icon is not on the frame, keyed");
        });
        EXPECT_EQ(sandbox::CHILD_RETURNED, child.status) << child.output;
        EXPECT_EQ(expected, child.output);
    }
}

TEST_F(Shortcuts, IconsLoadInSortOrderAtEveryScan)
{
    // Made out of order; the orphan and the icon that cannot be opened print nothing.
    for (const char *name : {"c", "B", "a", "d"})
        sandbox::add_shortcut(name);
    for (const char *name : {"c", "a", "orphan"})
        sandbox::add_icon(name, "icon.img");
    ASSERT_EQ(0, symlink("nowhere", sandbox::path(DIR + "/d.img").c_str()));
    // Neither is a file to read; opening the FIFO plainly would wait for ever.
    sandbox::add_shortcut("e");
    sandbox::add_shortcut("f");
    ASSERT_EQ(0, mkfifo(sandbox::path(DIR + "/e.img").c_str(), 0600));
    sandbox::make_dir(DIR + "/f.img");
    sandbox::hang_guard(20);

    const std::string expected = icon_line("a", "OK") + icon_line("c", "OK");
    EXPECT_EQ(expected, scan_output());
    EXPECT_EQ(expected, scan_output());
    sandbox::hang_guard(0);
    EXPECT_EQ(defaultIcon, entry_named("e")->icon);
    EXPECT_EQ(defaultIcon, entry_named("f")->icon);
}

// Fills the directory with `count` shortcuts n000... each with the icon bytes.
void add_icons(int count, const std::string &bytes)
{
    for (int i = 0; i < count; ++i) {
        char name[16]; // "n" and any int: GCC checks the whole range at -O0
        snprintf(name, sizeof name, "n%03d", i);
        touch(name);
        std::ofstream(sandbox::path(DIR + "/" + name + ".img").c_str(), std::ios::binary) << bytes;
    }
}

size_t owned_icon_bytes()
{
    size_t bytes = 0;
    for (int i = 0; i < shortcutTable.count; ++i) {
        const ShortcutEntry &entry = shortcutTable.entries[i];
        if (entry.ownsIcon)
            bytes += (size_t)entry.icon->pitch * entry.icon->h;
        else
            EXPECT_EQ(defaultIcon, entry.icon);
    }
    return bytes;
}

TEST_F(Shortcuts, IconsOfOneScanShareABudget)
{
    struct Case {
        const char *label;
        int width;
        int height;
        int loaded; // icons that get their own picture, the first ones in order
    };
    // label, icon size (RGBA PNG), icons loaded of a full catalogue
    const Case cases[] = {
        {"a full catalogue of 96x80 icons with alpha", 96, 80, SHORTCUT_CAPACITY},
        {"a full catalogue of screen-sized icons", 320, 240,
         SHORTCUT_ICON_BUDGET_BYTES / (320 * 240 * 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fresh_dir();
        add_icons(SHORTCUT_CAPACITY,
                  pictures::bytes_of(pictures::write_png_rgba, c.width, c.height));
        const std::string output = scan_output();
        ASSERT_EQ(SHORTCUT_CAPACITY, shortcutTable.count);
        for (int i = 0; i < SHORTCUT_CAPACITY; ++i)
            ASSERT_EQ(i < c.loaded, shortcutTable.entries[i].ownsIcon) << i;
        EXPECT_LE(owned_icon_bytes(), (size_t)SHORTCUT_ICON_BUDGET_BYTES);
        const std::string last = shortcutTable.entries[SHORTCUT_CAPACITY - 1].name;
        EXPECT_NE(std::string::npos,
                  output.find(icon_line(last, c.loaded == SHORTCUT_CAPACITY ? "OK" : "ERROR")));
    }
    // The next scan has the whole budget again.
    EXPECT_EQ(1, shortcutTable.entries[0].ownsIcon);
    scan_output();
    EXPECT_EQ(1, shortcutTable.entries[0].ownsIcon);
}

// Icons that ask their decoders for the most work their size allows: the scan
// stops decoding them after a few, where an honest card of small icons of
// any format loads whole.
TEST_F(Shortcuts, IconsOfOneScanShareAWorkBudget)
{
    const std::string grey32Scans = sandbox::path("/scans.img");
    pictures::write_jpeg_scans(grey32Scans, 320, 240, 32, 0);
    const std::string progressive = sandbox::path("/progressive.img");
    pictures::write_jpeg_progressive(progressive, 32, 32);
    struct Case {
        const char *label;
        std::string icon; // of the first 127 entries; the last has an honest one
        bool honest;
    };
    // label, icon bytes, whether every icon loads
    const Case cases[] = {
        {"320x240 JPEGs of 32 scans", sandbox::read_whole_file(grey32Scans), false},
        {"320x240 PNGs one row short, refused after their check",
         pictures::png_rgba(320, 240, "",
                            pictures::png_chunk(
                                "IDAT", pictures::zlib_of(pictures::png_rows(320, 239, 8, false)))),
         false},
        {"32x32 PNGs with alpha", pictures::bytes_of(pictures::write_png_rgba, 32, 32), true},
        {"32x32 progressive JPEGs of noise", sandbox::read_whole_file(progressive), true},
        {"32x32 BMPs", pictures::bytes_of(pictures::write_bmp_bottom_up, 32, 32), true},
    };
    const std::string last = "z";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fresh_dir();
        add_icons(SHORTCUT_CAPACITY - 1, c.icon);
        sandbox::add_shortcut(last);
        sandbox::write_file(DIR + "/" + last + ".img",
                            pictures::bytes_of(pictures::write_png_rgba, 32, 32));
        const std::string output = scan_output();
        ASSERT_EQ(SHORTCUT_CAPACITY, shortcutTable.count);
        int loaded = 0;
        for (int i = 0; i < SHORTCUT_CAPACITY; ++i)
            loaded += shortcutTable.entries[i].ownsIcon;
        if (c.honest) {
            EXPECT_EQ(SHORTCUT_CAPACITY, loaded);
        } else {
            EXPECT_GT(8, loaded);
            EXPECT_EQ(defaultIcon, entry_named(last)->icon);
            EXPECT_NE(std::string::npos, output.find(icon_line(last, "ERROR")));
        }
        // The next scan has the whole budget again.
        EXPECT_EQ(output, scan_output());
    }
}

TEST_F(Shortcuts, RescanShowsTheDirectoryAsItIsNow)
{
    sandbox::add_shortcut("a");
    sandbox::add_shortcut("b");
    scan_output();
    ASSERT_EQ(std::vector<std::string>({"a", "b"}), catalogue());

    sandbox::remove_tree(DIR + "/a");
    sandbox::add_shortcut("c");
    sandbox::add_icon("c", "icon.img");
    sandbox::add_icon("b", "icon.img");
    EXPECT_EQ(icon_line("b", "OK") + icon_line("c", "OK"), scan_output());
    EXPECT_EQ(std::vector<std::string>({"b", "c"}), catalogue());
    EXPECT_EQ(1, entry_named("b")->ownsIcon);

    sandbox::remove_tree(DIR + "/b.img");
    EXPECT_EQ(icon_line("c", "OK"), scan_output());
    EXPECT_EQ(defaultIcon, entry_named("b")->icon);
}

// --- Memory ---

// ASan and UBSan builds: their allocator skews memory figures, and valgrind
// cannot run their programs.
#if defined(__SANITIZE_ADDRESS__)
const bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
const bool SANITIZED = true;
#else
const bool SANITIZED = false;
#endif
#else
const bool SANITIZED = false;
#endif

long peak_resident_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmHWM:") == 0)
            return atol(line.c_str() + 6);
    return -1;
}

// How far a fresh child's peak resident size grows over a scan that finds
// the icon `pending` in place of `icon`, in KiB; -1 if the kernel cannot
// reset the peak to measure from.
long scan_peak_growth_kib(const std::string &pending, const std::string &icon)
{
    int channel[2];
    if (pipe(channel) != 0)
        return -1;
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        if (!freopen("/dev/null", "w", stdout))
            sandbox::end_child(1);
        // NOTE: a forked child faults in again every page of code it runs, so
        // a first scan over a small icon brings in the scan and the decoders.
        shortcuts_scan();
        bool ready = rename(pending.c_str(), icon.c_str()) == 0;
        FILE *reset = fopen("/proc/self/clear_refs", "w");
        bool resettable = reset && fputs("5", reset) >= 0;
        resettable = reset && fclose(reset) == 0 && resettable;
        const long before = peak_resident_kib();
        shortcuts_scan();
        long growth = ready && resettable && before >= 0 ? peak_resident_kib() - before : -1;
        sandbox::end_child(write(channel[1], &growth, sizeof growth) == sizeof growth ? 0 : 1);
    }
    close(channel[1]);
    long growth = -1;
    if (read(channel[0], &growth, sizeof growth) != sizeof growth)
        growth = -1;
    close(channel[0]);
    waitpid(child, NULL, 0);
    return growth;
}

TEST_F(Shortcuts, HugeIconsAreRefusedBeforeTheyTakeMemory)
{
    if (SANITIZED)
        GTEST_SKIP() << "memory figures mean nothing under a sanitizer";
    struct Case {
        const char *label;
        std::string bytes;
        bool loads;
    };
    // label, the icon, loads; the loaded one shows the measurement sees a
    // decoded picture
    const Case cases[] = {
        {"4096 squared", pictures::bytes_of(pictures::write_png_grey, 4096, 4096), false},
        {"16383 squared", pictures::bytes_of(pictures::write_png_grey, 16383, 16383), false},
        {"PNM of 3000 squared behind a 16x16 decoy", pictures::pnm_decoy(), false},
        {"deflate TIFF of 6000 squared", pictures::tiff_deflated(), false},
        {"one of the screen's height, loaded",
         pictures::bytes_of(pictures::write_png_rgba, 240, 240), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        fresh_dir();
        sandbox::add_shortcut("huge");
        const std::string icon = sandbox::path(DIR + "/huge.img");
        pictures::write_png(icon, 1, 1, pictures::PNG_RGBA);
        sandbox::write_file(DIR + "/huge.img.pending", c.bytes);
        const long growth = scan_peak_growth_kib(icon + ".pending", icon);
        if (growth < 0)
            GTEST_SKIP() << "the kernel cannot reset the peak resident size";
        RecordProperty(std::string("peak_growth_kib_") + c.label, std::to_string(growth));
        // Pages the heap already holds may take part of the decode, so half
        // of it is enough to show that the measurement sees one.
        if (c.loads)
            EXPECT_GE(growth, 240 * 240 * 4 / 2 / 1024) << "the measurement missed the decode";
        else
            EXPECT_LT(growth, 1024) << "KiB of peak growth";
    }
}

int iterations()
{
    return getenv(UNDER_VALGRIND) ? 8 : 1000;
}

size_t heap_in_use()
{
    return mallinfo2().uordblks;
}

// Reads every entry's picture, as a frame would: a released one is a fault.
void draw_entries()
{
    for (int i = 0; i < shortcutTable.count; ++i)
        draw_blit_centred(screen, shortcutTable.entries[i].icon, 160, 120);
}

class ShortcutsMemory : public Shortcuts {
  protected:
    void SetUp() override
    {
        Shortcuts::SetUp();
        for (const char *name : {"a", "b", "c", "d", "e"})
            sandbox::add_shortcut(name);
        for (const char *name : {"a", "c", "orphan"})
            sandbox::add_icon(name, "icon.img");
        sandbox::write_file(DIR + "/e.img", "not a picture");
        sandbox::begin_stdout_capture();
    }
    void TearDown() override
    {
        sandbox::end_stdout_capture();
    }
    // Growth over the loop; a leak of a few bytes a turn shows over 1000.
    void expect_flat(size_t before)
    {
        const size_t after = heap_in_use();
        if (getenv(UNDER_VALGRIND))
            return;
        EXPECT_LE(after, before + 16 * 1024) << "heap grew from " << before << " to " << after;
    }
};

TEST_F(ShortcutsMemory, RepeatedScansReleaseEverything)
{
    for (int i = 0; i < 5; ++i)
        shortcuts_scan();
    const size_t before = heap_in_use();
    for (int i = 0; i < iterations(); ++i)
        shortcuts_scan();
    ASSERT_EQ(5, shortcutTable.count);
    expect_flat(before);
}

TEST_F(ShortcutsMemory, RepeatedReloadsReleaseEverything)
{
    for (int i = 0; i < 5; ++i) {
        launcher_load_images();
        shortcuts_scan();
    }
    const size_t before = heap_in_use();
    for (int i = 0; i < iterations(); ++i) {
        launcher_load_images();
        // The entries still refer to the default icon loaded before.
        draw_entries();
        if (i % 2) {
            launcher_load_images();
            draw_entries();
        }
        shortcuts_scan();
        draw_entries();
    }
    ASSERT_EQ(5, shortcutTable.count);
    EXPECT_EQ(defaultIcon, shortcutTable.entries[1].icon);
    expect_flat(before);
}

// The machine field of an ELF file's header, or -1 when it cannot be read.
int elf_machine(const char *file)
{
    unsigned char header[20];
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char *>(header), sizeof header))
        return -1;
    return header[18] | header[19] << 8;
}

TEST(ShortcutsValgrind, NoPictureFreedTwiceOrLost)
{
    if (SANITIZED)
        GTEST_SKIP() << "valgrind cannot run a sanitizer build";
    if (getenv(UNDER_VALGRIND))
        GTEST_SKIP() << "already under valgrind";
    if (access(VALGRIND, X_OK) != 0)
        GTEST_SKIP() << "no " << VALGRIND;
    // valgrind only runs programs of the machine's own kind, which /bin/sh is.
    if (elf_machine("/proc/self/exe") != elf_machine("/bin/sh"))
        GTEST_SKIP() << "built for another machine (run under an emulator): no valgrind for it";
    char self[PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(len, 0);
    self[len] = '\0';

    const std::string command = std::string(UNDER_VALGRIND) + "=1 " + VALGRIND +
                                " -q --error-exitcode=1 --leak-check=full"
                                " --errors-for-leak-kinds=definite '" +
                                self + "' --gtest_filter='ShortcutsMemory.*'";
    EXPECT_EQ(0, system(command.c_str())) << command;
}

} // namespace
