// The shortcut catalogue: the sorted shortcut directory, each entry with its
// own icon or the shared default icon.
#include "launcher/shortcuts.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/images.h"
#include "platform/platform.h"
#include "screen/assets.h"

const char SHORTCUT_DIR[] = "/mnt/sd/shortcuts";
const uint32_t ICON_COLOUR_KEY = 0xFF00FF;

ShortcutTable shortcutTable;

namespace {

const char ICON_SUFFIX[] = ".img";

// NOTE: the default icon that the current entries refer to. A reload of the
// pictures must not free it before the next scan has replaced those entries.
SDL_Surface *iconOfEntries = NULL;

int is_shortcut_name(const char *name)
{
    size_t len = strlen(name);
    if (name[0] == '.')
        return 0;
    return len < 4 || strcmp(name + len - 4, ICON_SUFFIX) != 0;
}

void release_entries(void)
{
    for (int i = 0; i < shortcutTable.count; ++i) {
        ShortcutEntry *entry = &shortcutTable.entries[i];
        if (entry->ownsIcon)
            SDL_FreeSurface(entry->icon);
        entry->icon = NULL;
        entry->ownsIcon = 0;
    }
    shortcutTable.count = 0;
    if (iconOfEntries && iconOfEntries != defaultIcon)
        SDL_FreeSurface(iconOfEntries);
    iconOfEntries = NULL;
}

void collect_names(struct dirent **names, int total)
{
    for (int i = 0; i < total && shortcutTable.count < SHORTCUT_CAPACITY; ++i) {
        const char *name = names[i]->d_name;
        // A cut name would run another script: longer names are left out.
        if (!is_shortcut_name(name) || strlen(name) >= SHORTCUT_NAME_SIZE)
            continue;
        strcpy(shortcutTable.entries[shortcutTable.count++].name, name);
    }
}

// The icon's path: the shortcut folder as this build reaches it, the name and
// ".img", as shortcuts_path makes it but without formatting each time.
int icon_path(char *path, const char *dir, size_t dirLength, const char *name)
{
    size_t nameLength = strlen(name);
    if (dirLength + 1 + nameLength + sizeof ICON_SUFFIX > PLATFORM_PATH_MAX) {
        path[0] = '\0';
        return 0;
    }
    memcpy(path, dir, dirLength);
    path[dirLength] = '/';
    memcpy(path + dirLength + 1, name, nameLength);
    memcpy(path + dirLength + 1 + nameLength, ICON_SUFFIX, sizeof ICON_SUFFIX);
    return 1;
}

void load_icon(ShortcutEntry *entry, const char *dir, size_t dirLength, ImageBounds *bounds)
{
    char path[PLATFORM_PATH_MAX];
    entry->icon = defaultIcon;
    entry->ownsIcon = 0;
    if (!icon_path(path, dir, dirLength, entry->name))
        return;
    // A missing or unreadable icon, or no regular file, is no icon: silently.
    int fd = platform_open_regular(path, O_RDONLY);
    if (fd < 0)
        return;
    // A bad file on the card must not take the menu down: it keeps the default.
    SDL_Surface *icon = image_try_load_fd(path, fd, ICON_COLOUR_KEY, bounds);
    if (icon) {
        entry->icon = icon;
        entry->ownsIcon = 1;
    }
}

} // namespace

void shortcuts_scan(void)
{
    release_entries();
    iconOfEntries = defaultIcon;

    char dir[PLATFORM_PATH_MAX];
    struct dirent **names = NULL;
    int total =
        platform_path(dir, sizeof dir, SHORTCUT_DIR) ? scandir(dir, &names, NULL, alphasort) : -1;
    if (total < 0)
        return;
    collect_names(names, total);
    // max width, max height, bytes left, work left
    ImageBounds bounds = {SHORTCUT_ICON_MAX_WIDTH, SHORTCUT_ICON_MAX_HEIGHT,
                          SHORTCUT_ICON_BUDGET_BYTES, SHORTCUT_ICON_BUDGET_WORK};
    size_t dirLength = strlen(dir);
    for (int i = 0; i < shortcutTable.count; ++i)
        load_icon(&shortcutTable.entries[i], dir, dirLength, &bounds);
    for (int i = 0; i < total; ++i)
        free(names[i]);
    free(names);
}

int shortcuts_path(char *out, size_t size, const char *name, const char *suffix)
{
    char consolePath[sizeof SHORTCUT_DIR + SHORTCUT_NAME_SIZE + sizeof ICON_SUFFIX];
    int n = snprintf(consolePath, sizeof consolePath, "%s/%s%s", SHORTCUT_DIR, name, suffix);
    if (n < 0 || (size_t)n >= sizeof consolePath) {
        if (size)
            out[0] = '\0';
        return 0;
    }
    return platform_path(out, size, consolePath);
}

int shortcuts_show_default_icon(const SDL_Surface *icon)
{
    return icon == iconOfEntries;
}
