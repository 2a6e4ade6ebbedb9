// The shortcut catalogue on real directories under the sandbox root: which
// names it keeps, in what order, with which icon, and what it releases.
#include <limits.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <SDL_image.h>
#include <gtest/gtest.h>

#include "launcher/shortcuts.h"
#include "screen/draw.h"
#include "screen/screen.h"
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
        char name[8];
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

std::string big_picture()
{
    // Decodes fine, but is over the size cap.
    SDL_Surface *big = SDL_CreateRGBSurface(SDL_SWSURFACE, 500, 400, 24, 0xFF, 0xFF00, 0xFF0000, 0);
    const std::string file = sandbox::path("/big.bmp");
    EXPECT_EQ(0, SDL_SaveBMP(big, file.c_str())) << SDL_GetError();
    SDL_FreeSurface(big);
    return sandbox::read_whole_file(file);
}

TEST_F(Shortcuts, BadIconFileFallsBackToTheDefaultIcon)
{
    const std::string png = sandbox::read_whole_file("icon.img");
    const std::string big = big_picture();
    ASSERT_GT(big.size(), (size_t)SHORTCUT_ICON_MAX_BYTES);
    SDL_Surface *decoded = IMG_Load(sandbox::path("/big.bmp").c_str());
    ASSERT_TRUE(decoded) << "the oversized fixture must be a real picture";
    SDL_FreeSurface(decoded);

    struct Case {
        const char *label;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"first half of a PNG", png.substr(0, png.size() / 2)},
        {"text", "not a picture\n"},
        {"over the size cap", big},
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

TEST_F(Shortcuts, IconsLoadInSortOrderAtEveryScan)
{
    // Made out of order; the orphan and the icon that cannot be opened print nothing.
    for (const char *name : {"c", "B", "a", "d"})
        sandbox::add_shortcut(name);
    for (const char *name : {"c", "a", "orphan"})
        sandbox::add_icon(name, "icon.img");
    ASSERT_EQ(0, symlink("nowhere", sandbox::path(DIR + "/d.img").c_str()));

    const std::string expected = icon_line("a", "OK") + icon_line("c", "OK");
    EXPECT_EQ(expected, scan_output());
    EXPECT_EQ(expected, scan_output());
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

TEST(ShortcutsValgrind, NoPictureFreedTwiceOrLost)
{
    if (getenv(UNDER_VALGRIND))
        GTEST_SKIP() << "already under valgrind";
    if (access(VALGRIND, X_OK) != 0)
        GTEST_SKIP() << "no " << VALGRIND;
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
