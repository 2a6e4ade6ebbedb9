// Fuzzes the scan with names and icon files made from the input in a fresh
// shortcut folder: the first 128 shortcut names in byte order, every icon
// owned by one entry or the shared default, and the budget kept.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <SDL.h>

#include "fuzz_root.h"
#include "launcher/images.h"
#include "launcher/shortcuts.h"
#include "screen/screen.h"

namespace {

enum RecordFlags { WITH_ICON = 1, AS_DIRECTORY = 2, ICON_AS_PIPE = 4 };

std::string folder()
{
    return fuzz::root() + SHORTCUT_DIR;
}

bool is_shortcut(const std::string &name)
{
    if (name.empty() || name[0] == '.' || name.size() >= SHORTCUT_NAME_SIZE)
        return false;
    return name.size() < 4 || name.compare(name.size() - 4, 4, ".img") != 0;
}

// Takes `count` bytes from the input, or as many as are left.
std::string take(const uint8_t *&data, size_t &size, size_t count)
{
    count = std::min(count, size);
    std::string bytes((const char *)data, count);
    data += count;
    size -= count;
    return bytes;
}

// Records of: flags, name length, name, and with an icon its 2-byte length and
// bytes. Returns the names that now stand in the folder.
std::set<std::string> make_folder(const uint8_t *data, size_t size)
{
    std::set<std::string> names;
    while (size >= 2) {
        const uint8_t flags = data[0];
        const size_t nameLength = data[1];
        data += 2;
        size -= 2;
        std::string name = take(data, size, nameLength);
        const std::string lengthBytes = flags & WITH_ICON ? take(data, size, 2) : "";
        const size_t iconLength =
            lengthBytes.size() == 2 ? (uint8_t)lengthBytes[0] | (uint8_t)lengthBytes[1] << 8 : 0;
        const std::string icon = take(data, size, iconLength);
        std::replace(name.begin(), name.end(), '/', '_');
        std::replace(name.begin(), name.end(), '\0', '0');
        if (name.empty() || name == "." || name == "..")
            continue;
        const std::string path = folder() + "/" + name;
        // NOTE: a pipe made by an earlier record would block a plain write.
        unlink(path.c_str());
        if (flags & AS_DIRECTORY)
            (void)!mkdir(path.c_str(), 0755);
        else
            fuzz::write_file(path, "#!/bin/sh\n");
        names.insert(name);
        if (!(flags & WITH_ICON) || name.size() + 4 > 255)
            continue;
        unlink((path + ".img").c_str());
        if (flags & ICON_AS_PIPE)
            (void)!mkfifo((path + ".img").c_str(), 0600);
        else
            fuzz::write_file(path + ".img", icon);
        names.insert(name + ".img");
    }
    return names;
}

void check_catalogue(const std::set<std::string> &names)
{
    // std::set orders bytes unsigned, as strcmp and the C locale's strcoll do.
    std::vector<std::string> expected;
    for (std::set<std::string>::const_iterator it = names.begin(); it != names.end(); ++it)
        if (is_shortcut(*it) && expected.size() < SHORTCUT_CAPACITY)
            expected.push_back(*it);
    if (shortcutTable.count != (int)expected.size())
        fuzz::fail("the catalogue does not hold the first shortcut names");
    std::set<SDL_Surface *> owned;
    size_t bytes = 0;
    for (int i = 0; i < shortcutTable.count; ++i) {
        const ShortcutEntry &entry = shortcutTable.entries[i];
        if (expected[i] != entry.name)
            fuzz::fail("a name is out of order or changed");
        if (!entry.ownsIcon) {
            if (entry.icon != defaultIcon)
                fuzz::fail("an entry without its own icon does not show the default");
            continue;
        }
        if (!entry.icon || entry.icon == defaultIcon || !owned.insert(entry.icon).second)
            fuzz::fail("an owned icon is missing, the default, or shared");
        if (!names.count(expected[i] + ".img"))
            fuzz::fail("an icon came from no icon file");
        if (entry.icon->w > SHORTCUT_ICON_MAX_WIDTH || entry.icon->h > SHORTCUT_ICON_MAX_HEIGHT)
            fuzz::fail("an icon larger than the screen was kept");
        bytes += (size_t)entry.icon->pitch * entry.icon->h;
    }
    if (bytes > SHORTCUT_ICON_BUDGET_BYTES)
        fuzz::fail("the icons overspent the budget");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::make_root();
    mkdir((fuzz::root() + "/mnt").c_str(), 0755);
    mkdir((fuzz::root() + "/mnt/sd").c_str(), 0755);
    // The icons' progress lines would drown libFuzzer's own.
    if (!freopen("/dev/null", "w", stdout))
        abort();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO) < 0 || !(screen = SDL_SetVideoMode(320, 240, 16, SDL_SWSURFACE)))
        abort();
    launcher_load_images();
    return 0;
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    nftw(folder().c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    if (mkdir(folder().c_str(), 0755) != 0)
        abort();
    const std::set<std::string> names = make_folder(data, size);
    shortcuts_scan();
    check_catalogue(names);
    return 0;
}
