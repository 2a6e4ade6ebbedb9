// The files the launcher keeps open while a shortcut runs: the font, the
// battery gauge and the register block stay hidden from the program it starts.
#include <dirent.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "device/battery.h"
#include "device/hw.h"
#include "launcher/images.h"
#include "launcher/launch.h"
#include "launcher/menu.h"
#include "screen/assets.h"
#include "support/sandbox.h"

namespace {

// Runs a shortcut that lists its shell's open descriptors and checks that none of the launcher's
// own are among them. The helper reads this process's descriptors from /proc/self/fd; the
// difference between a snapshot before the opens and one after gives the launcher's, which are
// then looked up in the script's list.
std::set<int> open_descriptors()
{
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return fds;
    for (struct dirent *entry; (entry = readdir(dir)) != NULL;)
        if (entry->d_name[0] != '.')
            fds.insert(atoi(entry->d_name));
    closedir(dir);
    return fds;
}

TEST(OpenFiles, LaunchedProgramsInheritNoneOfTheLaunchersFiles)
{
    sandbox::start_display();
    sandbox::write_register_file();
    sandbox::write_battery(700);
    const std::string listing = sandbox::path("/tmp/fds");
    sandbox::make_dir("/tmp");
    // $$ is the shell running the script, so the list shows what that shell inherited, not what ls
    // opened.
    sandbox::write_file("/mnt/sd/shortcuts/fds", "ls /proc/$$/fd > '" + listing + "'\n");
    sandbox::stdout_of(launcher_load_images);

    // The directory listing itself takes a descriptor: counted before and after.
    const std::set<int> before = open_descriptors();
    sandbox::begin_stdout_capture();
    TTF_Font *font = font_open("font.ttf", MENU_FONT_POINTS);
    EXPECT_STREQ("Medium", battery_charge_label());
    hw_map_registers();
    // Taken while the font is still open, just before the launch.
    const std::set<int> after = open_descriptors();
    launcher_launch_shortcut("fds");
    font_close(font);
    sandbox::end_stdout_capture();

    std::set<int> ours;
    for (int fd : after)
        if (!before.count(fd))
            ours.insert(fd);
    ASSERT_GE(ours.size(), 2u) << "the font and the battery gauge are open";
    std::ifstream in(listing.c_str());
    ASSERT_TRUE(in.good()) << "the shortcut did not run";
    std::set<int> inherited;
    for (int fd; in >> fd;)
        inherited.insert(fd);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(inherited.empty());
    for (int fd : ours)
        EXPECT_EQ(0u, inherited.count(fd)) << "descriptor " << fd << " reached the program";
}

} // namespace
