// The menu controller and launching, driven through the real button tracker,
// real shortcut scripts run by sh, and the console menu's hand-over.
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/hw.h"
#include "input/input.h"
#include "launcher/images.h"
#include "launcher/launch.h"
#include "launcher/menu.h"
#include "launcher/settings.h"
#include "launcher/shortcuts.h"
#include "screen/screen.h"
#include "support/environment.h"
#include "support/reference.h"
#include "support/sandbox.h"
#include "support/transcript.h"

namespace {

// Puts numbered scripts on a sandboxed card, draws a menu frame, holds buttons through the real
// input handler, and checks the result it returns, the cursor, and the scripts that left a run
// record. The cursor, the shortcut table, the blanking and the clock setting are shared by the
// whole process, so the fixture resets state around tests and the helpers prepare the rest. The
// usual order is fill the card, scan it, draw, clear the run record, then press: a launch acts on
// the entry that the last drawn frame highlighted. Cases in which the process is replaced, or in
// which output order matters, run in a child process.
const char SHORTCUTS[] = "/mnt/sd/shortcuts";
// With six slots to a page, 13 entries make pages of 6, 6 and 1, so page 1 has a neighbour on
// either side and the last page is nearly empty.
const int ENTRIES_MAX = 13;

class MenuInputEnvironment : public sandbox::LauncherEnvironment {
  public:
    void SetUp() override
    {
        sandbox::LauncherEnvironment::SetUp();
        // Some shortcut names below contain $PWNED. Exporting a real path lets a wrongly expanded
        // name create a file that the test can look for.
        setenv("PWNED", sandbox::path("/tmp/pwned").c_str(), 1);
    }
};

// googletest takes ownership of the environment, so nothing deletes it here. The variable exists
// only to make the registration run during static initialisation.
[[maybe_unused]] testing::Environment *const environment =
    testing::AddGlobalTestEnvironment(new MenuInputEnvironment);

// Two digits keep name order equal to index order: s02 sorts before s10, while a plain s2 would
// sort after it. The tables rely on entry 8 being s08.
std::string entry_name(int i)
{
    char name[16];
    snprintf(name, sizeof name, "s%02d", i);
    return name;
}

std::string script_path(const std::string &name)
{
    return sandbox::path(std::string(SHORTCUTS) + "/" + name);
}

// Scripts append to this record, so it must be cleared right before the press under test. A
// missing file is fine, and the failed unlink is ignored.
void forget_runs()
{
    unlink(sandbox::path("/tmp/ran").c_str());
}

// Presses the buttons, lets the controller act once, and lets them go again.
InputResult hold(const std::vector<int> &buttons)
{
    return sandbox::hold_buttons(buttons, menu_handle_input);
}

bool is_catalogue_file(const std::string &name)
{
    for (int i = 0; i < ENTRIES_MAX; ++i) {
        // Both forms count, so that catalogue() keeps the hidden copies it can later rename back.
        if (name == entry_name(i) || name == "." + entry_name(i))
            return true;
    }
    return false;
}

// A card whose shortcut directory holds exactly the scripts s00, s01, ...,
// scanned. Scripts left out are hidden behind a leading dot, not deleted, so
// that bringing one back costs no shell.
void catalogue(int count)
{
    const std::string dir = sandbox::path(SHORTCUTS) + "/";
    if (!sandbox::exists(SHORTCUTS))
        sandbox::make_dir(SHORTCUTS);
    struct dirent **names = nullptr;
    // A failed scan returns -1, and the loop then runs zero times.
    int total = scandir(dir.c_str(), &names, nullptr, alphasort);
    for (int i = 0; i < total; ++i) {
        // The name is copied because its directory entry is freed on the next line.
        std::string name = names[i]->d_name;
        free(names[i]);
        // unlink handles leftover files; it fails on a directory, such as the one that the "a
        // directory" shortcut case leaves, and the tree is then removed instead.
        if (name != "." && name != ".." && !is_catalogue_file(name) &&
            unlink((dir + name).c_str()) != 0)
            sandbox::remove_tree(std::string(SHORTCUTS) + "/" + name);
    }
    free(names);
    // Going from 13 entries to 5 renames s05 to s12 to their dotted names; a later call for 7
    // renames .s05 and .s06 back.
    for (int i = 0; i < ENTRIES_MAX; ++i) {
        const std::string shown = dir + entry_name(i);
        const std::string hidden = dir + "." + entry_name(i);
        bool isShown = access(shown.c_str(), F_OK) == 0;
        // The rename is tried only for a script that is not visible, and it fails when there is no
        // hidden copy either. Only then is a new script written.
        if (i < count && !isShown && rename(hidden.c_str(), shown.c_str()) != 0)
            sandbox::add_shortcut(entry_name(i));
        if (i >= count && isShown)
            rename(shown.c_str(), hidden.c_str());
    }
    // The scan comes last, so that the table matches the renamed files.
    shortcuts_scan();
}

// The frame on the screen when the controller acts, as the loop guarantees.
void show(int page, int slot)
{
    menuCursor.page = page;
    menuCursor.slot = slot;
    // Drawing also works out selectedEntry from page and slot, and B and START launch that entry.
    // Setting the two fields without drawing would leave the old entry selected.
    menu_draw();
}

// Scans the card and shows a frame that highlights `name`.
void show_entry(const std::string &name)
{
    // Callers add scripts after catalogue() has scanned, so the table must be read again before
    // the search.
    shortcuts_scan();
    for (int i = 0; i < shortcutTable.count; ++i) {
        if (name == shortcutTable.entries[i].name) {
            // Entry 8 becomes page 1, slot 2, at six slots to a page.
            show(i / SLOTS_PER_PAGE, i % SLOTS_PER_PAGE);
            // A fatal failure here, like the FAIL below, leaves only this helper. The calling test
            // is marked as failed but carries on.
            ASSERT_EQ(i, menuCursor.selectedEntry);
            return;
        }
    }
    FAIL() << "not in the catalogue: " << name;
}

std::string current_dir()
{
    char dir[PATH_MAX];
    return getcwd(dir, sizeof dir) ? dir : "";
}

// Resolves symbolic links, and gives an empty string for a path that does not exist.
std::string real_path(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : "";
}

// The working directory is where the pictures and the font are.
struct KeepWorkingDirectory {
    std::string dir = current_dir();
    // Runs at the end of each scope, also when a fatal assertion returns early, so one case cannot
    // leave the next in another directory. It uses EXPECT because fatal assertions cannot be used
    // in a destructor.
    ~KeepWorkingDirectory()
    {
        EXPECT_EQ(0, chdir(dir.c_str()));
    }
};

void write_script(const std::string &consolePath, const std::string &body, mode_t mode)
{
    sandbox::write_file(consolePath, "#!/bin/sh\n" + body);
    // The mode is set explicitly, so neither the umask nor the permissions of an earlier file at
    // this path decide whether the script is executable.
    EXPECT_EQ(0, chmod(sandbox::path(consolePath).c_str(), mode)) << consolePath;
}

// The compiled stand-in in place of the console's menu program.
void install_console_menu()
{
    const std::string program = "/usr/gp2x/gp2xmenu.gph";
    // An earlier test may have left a directory at this path, which could not be written as a
    // file.
    sandbox::remove_tree(program);
    sandbox::write_file(program, sandbox::read_whole_file(CONSOLE_MENU_STANDIN));
    EXPECT_EQ(0, chmod(sandbox::path(program).c_str(), 0755));
}

// What the stand-in prints when the hand-over has started it as it should.
std::string console_menu_line()
{
    // The directory goes through real_path because a process reads its working directory with
    // links resolved, while argument 0 stays the path as it was passed.
    return "console menu: argument 0 \"" + sandbox::path("/usr/gp2x/gp2xmenu.gph") +
           "\", 0 more, in " + real_path(sandbox::path("/usr/gp2x"));
}

// Every test starts with a fake clock, no button held, no run record, the cursor at the start and
// a 200 MHz setting. TearDown lights the screen again, so a test that stops while blanked does not
// affect the next.
class MenuInput : public testing::Test {
  protected:
    void SetUp() override
    {
        sandbox::FakeClock::install();
        sandbox::release_all();
        forget_runs();
        unlink(sandbox::path("/tmp/pwned").c_str());
        menu_reset_cursor();
        menuCursor.selectedEntry = 0;
        cpuClockMhz = 200;
    }
    void TearDown() override
    {
        sandbox::release_all();
        launcher_unblank();
        cpuClockMhz = 200;
        sandbox::FakeClock::uninstall();
    }
};

// Each case builds its own card and frame, presses once, and checks result, cursor, scripts run
// and clock line together, so a side effect from a button that should have lost also shows up.
TEST_F(MenuInput, EachRowOfTheTable)
{
    struct Case {
        std::string what;
        int entries;
        int page, slot; // of the frame on the screen
        std::vector<int> held;
        int wantPage, wantSlot;
        InputResult want;
        const char *launched;   // the script that runs, if any
        // Defaults to false, so only the SELECT row has to name it.
        bool handsOver = false; // tries to start the console's menu
    };
    const InputResult NONE = INPUT_NONE, HANDLED = INPUT_HANDLED, SWITCH = INPUT_SWITCH_SCREEN;
    // Slots 0 to 2 are the top row and 3 to 5 the bottom one, so UP takes 5 to 2 and DOWN takes 0
    // to 3. LEFT and RIGHT wrap within the filled slots of the page. A launch picks page * 6 +
    // slot: page 1, slot 2 is entry 8, s08. With an empty catalogue the slot ends at -1.
    std::vector<Case> cases = {
        {"LEFT on slot 0 wraps to slot 4", 5, 0, 0, {BTN_LEFT}, 0, 4, INPUT_HANDLED, nullptr},
        {"RIGHT on slot 4 wraps to 0", 5, 0, 4, {BTN_RIGHT}, 0, 0, INPUT_HANDLED, nullptr},
        {"LEFT inside a page", 5, 0, 3, {BTN_LEFT}, 0, 2, INPUT_HANDLED, nullptr},
        {"RIGHT inside a page", 5, 0, 1, {BTN_RIGHT}, 0, 2, INPUT_HANDLED, nullptr},
        {"LEFT on a page of one entry", 7, 1, 0, {BTN_LEFT}, 1, 0, INPUT_HANDLED, nullptr},
        {"UPLEFT acts as LEFT", 5, 0, 0, {BTN_UPLEFT}, 0, 4, INPUT_HANDLED, nullptr},
        {"DOWNLEFT acts as LEFT", 5, 0, 2, {BTN_DOWNLEFT}, 0, 1, INPUT_HANDLED, nullptr},
        {"UPRIGHT acts as RIGHT", 5, 0, 4, {BTN_UPRIGHT}, 0, 0, INPUT_HANDLED, nullptr},
        {"DOWNRIGHT acts as RIGHT", 5, 0, 0, {BTN_DOWNRIGHT}, 0, 1, INPUT_HANDLED, nullptr},
        {"UP in the top row changes nothing", 6, 0, 1, {BTN_UP}, 0, 1, INPUT_HANDLED, nullptr},
        {"UP from the bottom row", 6, 0, 5, {BTN_UP}, 0, 2, INPUT_HANDLED, nullptr},
        {"UP from slot 3 goes to slot 0", 6, 0, 3, {BTN_UP}, 0, 0, INPUT_HANDLED, nullptr},
        {"LEFT from slot 1 goes to slot 0", 6, 0, 1, {BTN_LEFT}, 0, 0, INPUT_HANDLED, nullptr},
        {"RIGHT onto the last slot", 5, 0, 3, {BTN_RIGHT}, 0, 4, INPUT_HANDLED, nullptr},
        {"R onto the last page", 13, 1, 2, {BTN_R}, 2, 2, INPUT_HANDLED, nullptr},
        {"DOWN from slot 0 with 4 entries", 4, 0, 0, {BTN_DOWN}, 0, 3, INPUT_HANDLED, nullptr},
        {"DOWN onto an empty slot stays", 4, 0, 1, {BTN_DOWN}, 0, 1, INPUT_HANDLED, nullptr},
        {"DOWN in the bottom row stays", 6, 0, 4, {BTN_DOWN}, 0, 4, INPUT_HANDLED, nullptr},
        {"L on the first page changes nothing", 7, 0, 2, {BTN_L}, 0, 2, INPUT_HANDLED, nullptr},
        {"L on the second page", 13, 1, 3, {BTN_L}, 0, 3, INPUT_HANDLED, nullptr},
        {"R on the last page changes nothing", 7, 1, 0, {BTN_R}, 1, 0, INPUT_HANDLED, nullptr},
        {"R keeps the slot", 13, 0, 4, {BTN_R}, 1, 4, INPUT_HANDLED, nullptr},
        {"LEFT with B: only LEFT acts", 5, 0, 2, {BTN_LEFT, BTN_B}, 0, 1, INPUT_HANDLED, nullptr},
        {"LEFT wins over RIGHT", 5, 0, 2, {BTN_RIGHT, BTN_LEFT}, 0, 1, INPUT_HANDLED, nullptr},
        {"UP wins over DOWN", 6, 0, 4, {BTN_DOWN, BTN_UP}, 0, 1, INPUT_HANDLED, nullptr},
        {"X leaves for the settings screen", 5, 0, 2, {BTN_X}, 0, 2, INPUT_SWITCH_SCREEN, nullptr},
        {"X wins over B", 5, 0, 2, {BTN_B, BTN_X}, 0, 2, INPUT_SWITCH_SCREEN, nullptr},
        {"B launches the highlighted entry", 13, 1, 2, {BTN_B}, 1, 2, INPUT_HANDLED, "s08"},
        {"START launches the highlighted entry", 5, 0, 3, {BTN_START}, 0, 3, INPUT_HANDLED, "s03"},
        {"B with an empty catalogue", 0, 0, 0, {BTN_B}, 0, -1, INPUT_HANDLED, nullptr},
        {"START with an empty catalogue", 0, 0, 0, {BTN_START}, 0, -1, INPUT_HANDLED, nullptr},
        {"A and Y are ignored", 5, 0, 2, {BTN_A, BTN_Y}, 0, 2, INPUT_NONE, nullptr},
        {"volume buttons are ignored",
         5,
         0,
         2,
         {BTN_VOLUP, BTN_VOLDOWN},
         0,
         2,
         INPUT_NONE,
         nullptr},
        {"nothing held", 5, 0, 2, {}, 0, 2, INPUT_NONE, nullptr},
    };
    // Each row alone, in the table's order, on a frame where each does
    // something different: page 1 of 3, slot 4.
    const std::vector<Case> rows = {
        {"LEFT", 13, 1, 4, {BTN_UPLEFT, BTN_DOWNLEFT, BTN_LEFT}, 1, 3, HANDLED, nullptr},
        {"RIGHT", 13, 1, 4, {BTN_UPRIGHT, BTN_RIGHT, BTN_DOWNRIGHT}, 1, 5, HANDLED, nullptr},
        {"UP", 13, 1, 4, {BTN_UP}, 1, 1, HANDLED, nullptr},
        {"DOWN (nothing below)", 13, 1, 4, {BTN_DOWN}, 1, 4, HANDLED, nullptr},
        {"L", 13, 1, 4, {BTN_L}, 0, 4, HANDLED, nullptr},
        {"R", 13, 1, 4, {BTN_R}, 2, 4, HANDLED, nullptr},
        {"X", 13, 1, 4, {BTN_X}, 1, 4, SWITCH, nullptr},
        {"CLICK", 13, 1, 4, {BTN_CLICK}, 0, 0, HANDLED, nullptr},
        {"B or START", 13, 1, 4, {BTN_B, BTN_START}, 1, 4, HANDLED, "s10"},
        {"SELECT (no console menu)", 13, 1, 4, {BTN_SELECT}, 1, 4, NONE, nullptr, true},
    };
    cases.insert(cases.end(), rows.begin(), rows.end());
    // Only these rows are combined, because they share one frame. The cursor then tells which
    // button acted: LEFT ends on slot 3, RIGHT on 5, UP on 1, while L and R change the page.
    for (const Case &c : sandbox::competing_rows(rows))
        cases.push_back(c);
    // SELECT must come back here, not replace the test.
    sandbox::remove_tree("/usr/gp2x/gp2xmenu.gph");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        catalogue(c.entries);
        show(c.page, c.slot);
        // Cleared after the card and the frame are ready, so that the record holds only what this
        // press starts.
        forget_runs();

        InputResult result = INPUT_NONE;
        // SELECT changes the working directory before it tries to start the console menu.
        // Restoring it per case keeps the later frames able to find their files.
        KeepWorkingDirectory keep;
        const std::string out = sandbox::stdout_of([&] { result = hold(c.held); });
        EXPECT_EQ(c.want, result);
        EXPECT_EQ(c.wantPage, menuCursor.page);
        EXPECT_EQ(c.wantSlot, menuCursor.slot);
        // Stays empty when no launch is expected, so a script that runs by mistake fails the
        // comparison. In the "B or START" row, page 1, slot 4 is entry 10, s10.
        std::vector<std::string> want;
        if (c.launched)
            want.push_back(script_path(c.launched));
        EXPECT_EQ(want, sandbox::ran_scripts());
        // Only a launch and the hand-over set the clock.
        EXPECT_EQ(c.launched || c.handsOver, out.find("Setting 920t clock") != std::string::npos)
            << out;
    }
}

// Seven entries leave only s06 on page 1. Turning the page with slot 4 selected points at 1 * 6 +
// 4 = 10, past the last entry. The next draw moves the slot to 0 and selects entry 6, which B then
// launches.
TEST_F(MenuInput, PageTurnPullsTheSlotBackAtTheNextFrame)
{
    catalogue(7);
    show(0, 4);
    EXPECT_EQ(INPUT_HANDLED, hold({BTN_R}));
    EXPECT_EQ(1, menuCursor.page);

    menu_draw();
    EXPECT_EQ(0, menuCursor.slot);
    EXPECT_EQ(6, menuCursor.selectedEntry);
    EXPECT_EQ(INPUT_HANDLED, hold({BTN_B}));
    EXPECT_EQ(std::vector<std::string>{script_path("s06")}, sandbox::ran_scripts());
}

TEST_F(MenuInput, ClickResetsTheCursorAndRescansTheCard)
{
    struct Case {
        const char *what;
        int onCard; // scripts on the card before CLICK; -1: no card
        int wantCount;
    };
    const Case cases[] = {
        {"a shortcut added to the card appears", 8, 8},
        {"the card removed", -1, 0},
        {"the card back", 2, 2},
    };
    catalogue(7);
    show(1, 0);
    // Kept to compare the pointer after each rescan.
    SDL_Surface *background = backgroundImage;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the whole directory, hidden copies included. With onCard at -1 nothing is added
        // back, so the rescan meets a missing directory and must give an empty table.
        sandbox::remove_tree(SHORTCUTS);
        for (int i = 0; i < c.onCard; ++i)
            sandbox::add_shortcut(entry_name(i));

        EXPECT_EQ(INPUT_HANDLED, hold({BTN_CLICK}));
        EXPECT_EQ(c.wantCount, shortcutTable.count);
        EXPECT_EQ(0, menuCursor.page);
        EXPECT_EQ(0, menuCursor.slot);
        // The rescan does not reload the pictures.
        EXPECT_EQ(background, backgroundImage);
        // Draws the new table, so that the next CLICK starts from a frame that matches it. After
        // the card is removed, this draws an empty catalogue.
        menu_draw();
    }
}

TEST_F(MenuInput, BlankedScreen)
{
    struct Case {
        const char *what;
        int button;
        InputResult want;
        bool wantBlanked;
        bool launches;
    };
    const Case cases[] = {
        {"X turns the picture on", BTN_X, INPUT_SWITCH_SCREEN, false, false},
        {"B launches with the screen still blanked", BTN_B, INPUT_HANDLED, true, true},
        {"RIGHT leaves the wake-up to the loop", BTN_RIGHT, INPUT_HANDLED, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        catalogue(3);
        show(0, 0);
        forget_runs();
        // This is a toggle, so it blanks only if the screen is lit. Each case therefore ends by
        // lighting it again, and the assertion below confirms the starting state.
        hw_toggle_screen_blank();
        ASSERT_TRUE(hw_screen_is_blanked());

        EXPECT_EQ(c.want, hold({c.button}));
        EXPECT_EQ(c.wantBlanked, hw_screen_is_blanked() != 0);
        EXPECT_EQ(c.launches ? 1u : 0u, sandbox::ran_scripts().size());
        launcher_unblank();
    }
}

TEST_F(MenuInput, NamesReachTheShellAsOneLiteralWord)
{
    struct Case {
        const char *name;
        // These are the names the shell would reach if it split the word or dropped quotes or
        // backslashes. Without escaping, say "hi" would become say hi, and a b could run a or b.
        std::vector<std::string> decoys; // scripts that must not run
    };
    const Case cases[] = {
        {"say \"hi\"", {"say hi"}},
        {"back\\\\slash", {"back\\slash"}},
        {"trailing\\", {}},
        {"$PWNED", {}},
        {"$(touch \"$PWNED\")", {}},
        {"`touch \"$PWNED\"`", {}},
        {"\\$(touch \"$PWNED\")", {}},
        {"it's", {}},
        {"a b", {"a", "b"}},
        {"line\nbreak", {"line", "break"}},
        {"semi;colon & pipe | star*", {"semi"}},
        {"caf\xc3\xa9 \xff\xfe", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Hides the numbered scripts and deletes those of the previous case, so only this name and
        // its decoys are on the card.
        catalogue(0);
        sandbox::add_shortcut(c.name);
        for (const std::string &decoy : c.decoys)
            sandbox::add_shortcut(decoy);
        show_entry(c.name);
        forget_runs();

        EXPECT_EQ(INPUT_HANDLED, hold({BTN_B}));
        // Comparing the whole list catches a wrong script, an additional one and a missing one
        // alike.
        EXPECT_EQ(std::vector<std::string>{script_path(c.name)}, sandbox::ran_scripts());
        EXPECT_FALSE(sandbox::exists("/tmp/pwned"));
    }
}

TEST_F(MenuInput, ShortcutsThatFailBringTheMenuBack)
{
    const std::string failing = std::string(SHORTCUTS) + "/fails";
    // The script records $0, the path that sh was given, and ends it with a NUL byte rather than a
    // newline, because a shortcut's name may itself contain a newline.
    const std::string record = "printf '%s\\0' \"$0\" >> \"" + sandbox::path("/tmp/ran") + "\"\n";
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas in the table capture nothing; the
        // path and the recording line are passed in.
        void (*prepare)(const std::string &failing, const std::string &record);
        bool runs;
    };
    // The command runs sh with the script as its argument, so the execute bit is not needed and
    // the 0644 script still runs. The script that exits with 3 records itself first, so it counts
    // as run.
    const Case cases[] = {
        {"removed after the scan",
         [](const std::string &f, const std::string &) { sandbox::remove_tree(f); }, false},
        {"a directory",
         [](const std::string &f, const std::string &) {
             sandbox::remove_tree(f);
             sandbox::make_dir(f);
         },
         false},
        {"exits with status 3",
         [](const std::string &f, const std::string &r) { write_script(f, r + "exit 3\n", 0755); },
         true},
        {"not executable (sh reads it all the same)",
         [](const std::string &f, const std::string &r) { write_script(f, r, 0644); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        catalogue(3);
        sandbox::add_shortcut("fails");
        show_entry("fails");
        // Must come after the scan in show_entry(), so that the menu still lists a shortcut whose
        // file has since changed or gone.
        c.prepare(failing, record);
        forget_runs();

        // The handler reports the press as handled whatever became of the script.
        EXPECT_EQ(INPUT_HANDLED, hold({BTN_B}));
        std::vector<std::string> want;
        if (c.runs)
            want.push_back(script_path("fails"));
        EXPECT_EQ(want, sandbox::ran_scripts());
    }
}

TEST_F(MenuInput, ClockLineComesBeforeTheScriptsOutput)
{
    catalogue(0);
    write_script(std::string(SHORTCUTS) + "/marker", "echo SCRIPT-OUTPUT\n", 0755);
    cpuClockMhz = 150;

    // The launcher's line passes through a stdio buffer, while the script writes from its own
    // process. Capturing a child's whole output shows the real order of both.
    const sandbox::ChildResult child = sandbox::run_in_child([] {
        launcher_launch_shortcut("marker");
        // If the launcher had left its line in the buffer, it would come out here, after the
        // script's output, and the order check below would fail.
        fflush(stdout);
        sandbox::end_child(0);
    });
    EXPECT_EQ(0, child.status);
    const std::string &log = child.output;
    const size_t clock = log.find("Setting 920t clock to 150 Mhz...\n");
    ASSERT_NE(std::string::npos, clock) << log;
    EXPECT_LT(clock, log.find("SCRIPT-OUTPUT\n")) << log;
    // The child made this store and the parent reads it, so the check relies on both sharing the
    // register block. 0x3504 is the value that 150 MHz gives.
    EXPECT_EQ(0x3504, hw_read_register(REG_CPU_PLL_SET));
}

TEST_F(MenuInput, TheLoadingFrameIsTheFramedBoxWithItsText)
{
    SDL_Surface *background = backgroundImage;
    // A shaded background shows through the translucent fill, so the comparison covers the
    // blending as well as the box's position.
    backgroundImage = reference::shades();
    sandbox::stdout_of(launcher_draw_loading);

    SDL_Surface *want = reference::copy_of(backgroundImage);
    // The fill is painted before the border because the border overlaps its edge; in the other
    // order the translucent white would tint the black lines.
    reference::box(want, 30, 40, 290, 200, 0xFFFFFF90);
    // The opaque black border, 2 px thick around the fill and over its edge:
    // columns 28-30 and 290-292, rows 38-40 and 200-202.
    reference::box(want, 28, 38, 292, 40, 0x000000FF);
    reference::box(want, 28, 200, 292, 202, 0x000000FF);
    reference::box(want, 28, 38, 30, 202, 0x000000FF);
    reference::box(want, 290, 38, 292, 202, 0x000000FF);
    reference::text(want, 25, "Loading...", 160, 120);
    // Covers all 320 by 240 pixels, corners inclusive, so a stray mark outside the box fails too.
    // A non-fatal check lets the clean-up below run.
    EXPECT_TRUE(reference::same_pixels(screen, want, 0, 0, 319, 239));
    SDL_FreeSurface(want);
    SDL_FreeSurface(backgroundImage);
    backgroundImage = background;
}

TEST(LaunchCommand, EscapesExactlyTheShellsSpecialsAndFitsItsBuffer)
{
    struct Case {
        const char *what;
        const char *path;
        size_t size;
        const char *want; // nullptr: does not fit
    };
    // The size includes the closing NUL. For ab the command is 7 characters, so 8 bytes fit and 7
    // do not. A lone $ gains a backslash and needs the same 8, and an empty path needs 6.
    const Case cases[] = {
        {"a plain path", "/r/a b", 64, "sh \"/r/a b\""},
        {"the four specials", "\"\\$`", 64, "sh \"\\\"\\\\\\$\\`\""},
        {"other characters stay as they are", "'!*;&|\n\xff", 64, "sh \"'!*;&|\n\xff\""},
        {"an exact fit", "ab", 8, "sh \"ab\""},
        {"one byte short", "ab", 7, nullptr},
        {"an escaped exact fit", "$", 8, "sh \"\\$\""},
        {"an escaped one byte short", "$", 7, nullptr},
        {"an empty path that fits", "", 6, "sh \"\""},
        {"an empty path one byte short", "", 5, nullptr},
        {"no room at all", "a", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char out[80];
        // The array is larger than any size passed in, and the filler makes a write beyond that
        // size visible.
        memset(out, '#', sizeof out);
        int fits = launcher_build_command(out, c.size, c.path);
        if (c.want) {
            EXPECT_EQ(1, fits);
            EXPECT_STREQ(c.want, out);
        } else {
            EXPECT_EQ(0, fits);
            // With size 0 not even a terminator may be written; the loop below then checks the
            // array from its first byte.
            if (c.size > 0) {
                EXPECT_EQ('\0', out[0]) << "no half-built command is left";
            }
        }
        for (size_t i = c.size; i < sizeof out; ++i)
            ASSERT_EQ('#', out[i]) << "written past the buffer at " << i;
    }
}

// Each case makes execl fail in its own way. The handler must then return to the menu with the
// working directory restored, although the clock has already been set.
TEST_F(MenuInput, SelectThatCannotStartTheConsoleMenuComesBack)
{
    const std::string program = "/usr/gp2x/gp2xmenu.gph";
    struct Case {
        const char *what;
        void (*prepare)(const std::string &program);
    };
    // The "not a program" file is executable but has no #! line. execl refuses such a file instead
    // of passing it to a shell.
    const Case cases[] = {
        {"missing", [](const std::string &p) { sandbox::remove_tree(p); }},
        {"not executable",
         [](const std::string &p) {
             sandbox::remove_tree(p);
             write_script(p, "exit 7\n", 0644);
         }},
        {"not a program",
         [](const std::string &p) {
             sandbox::remove_tree(p);
             sandbox::write_file(p, "exit 7\n");
             EXPECT_EQ(0, chmod(sandbox::path(p).c_str(), 0755));
         }},
        {"a directory",
         [](const std::string &p) {
             sandbox::remove_tree(p);
             sandbox::make_dir(p);
         }},
    };
    sandbox::make_dir("/usr/gp2x");
    cpuClockMhz = 225;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare(program);
        // Cleared for each case, so that the value read afterwards must come from this press and
        // not from the previous one.
        hw_write_register(REG_CPU_PLL_SET, 0);
        KeepWorkingDirectory keep;

        // Starts as a value the case does not expect, so INPUT_NONE can only come from the
        // handler.
        InputResult result = INPUT_HANDLED;
        const std::string out = sandbox::stdout_of([&] { result = hold({BTN_SELECT}); });
        // Read while keep is still alive, so this is the directory the launcher itself went back
        // to.
        const std::string dir = current_dir();
        EXPECT_EQ(INPUT_NONE, result);
        // Back where the pictures and font are, so the menu goes on working.
        EXPECT_EQ(keep.dir, dir);
        EXPECT_NE(std::string::npos, out.find("Setting 920t clock to 225 Mhz...\n")) << out;
        EXPECT_EQ(0x5304, hw_read_register(REG_CPU_PLL_SET));
    }
}

TEST_F(MenuInput, SelectWhileBlankedTurnsThePictureOnFirst)
{
    // With the directory gone the console menu cannot start, so this process survives the press
    // and can look at the screen state.
    sandbox::remove_tree("/usr/gp2x");
    KeepWorkingDirectory keep;
    hw_toggle_screen_blank();
    ASSERT_TRUE(hw_screen_is_blanked());

    EXPECT_EQ(INPUT_NONE, hold({BTN_SELECT}));
    EXPECT_FALSE(hw_screen_is_blanked());
}

TEST_F(MenuInput, SelectHandsTheProcessToTheConsoleMenu)
{
    install_console_menu();
    cpuClockMhz = 180;

    // A successful execl replaces the calling process, so the press happens in a child. The lambda
    // has nothing after the press because control should not come back to it.
    const sandbox::ChildResult child = sandbox::run_in_child([] { hold({BTN_SELECT}); });
    EXPECT_EQ(0, child.status) << "the launcher came back from execl";
    const std::string &log = child.output;
    const size_t clock = log.find("Setting 920t clock to 180 Mhz...\n");
    // exec discards whatever is still in the stdio buffer, so this line appears only if the
    // launcher flushed it first.
    ASSERT_NE(std::string::npos, clock) << "a line printed before the exec was lost:\n" << log;
    const size_t started = log.find(console_menu_line() + "\n");
    ASSERT_NE(std::string::npos, started) << log;
    EXPECT_LT(clock, started) << log;
}

// Compares the complete sequence of lines, so an additional flip, a missing register store or a
// changed order fails, not just a missing message.
TEST_F(MenuInput, WhatComesBeforeAShortcutOrTheConsoleMenuRuns)
{
    struct Case {
        const char *what;
        int button;
        bool blanked;
        std::vector<std::string> want; // ending with what the started program prints
    };
    install_console_menu();
    const std::vector<std::string> launch = {
        "Loading \"font.ttf\"...\t\t\t\tOK", "Closing font...\t\t\t\tOK", "flip",
        "Setting 920t clock to 150 Mhz...",  "store 0910=3504",           "SCRIPT-OUTPUT",
    };
    // The blanked launch expects the same list as the lit one, which means no store that lights
    // the screen. The blanked hand-over expects one more, 106E=0004, ahead of the clock line.
    const Case cases[] = {
        {"launch: the loading box, its font closed, one flip, no pause, the clock", BTN_B, false,
         launch},
        {"launch while blanked: the picture stays off", BTN_B, true, launch},
        {"hand-over",
         BTN_SELECT,
         false,
         {"Setting 920t clock to 150 Mhz...", "store 0910=3504", console_menu_line()}},
        {"hand-over while blanked: the picture on, then the clock",
         BTN_SELECT,
         true,
         {"store 106E=0004", "Setting 920t clock to 150 Mhz...", "store 0910=3504",
          console_menu_line()}},
    };
    catalogue(0);
    write_script(std::string(SHORTCUTS) + "/marker", "echo SCRIPT-OUTPUT\n", 0755);
    show_entry("marker");
    cpuClockMhz = 150;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Blanked in the parent, before the transcript begins, so this store is not among the
        // lines compared.
        if (c.blanked)
            hw_toggle_screen_blank();

        const int button = c.button;
        const sandbox::ChildResult child = sandbox::run_in_child([button] {
            // The transcript goes to standard output, where the started program also prints, so
            // both appear in one sequence. After a successful hand-over the lines following hold()
            // are not reached.
            transcript::begin(STDOUT_FILENO);
            hold({button});
            transcript::end();
            sandbox::end_child(0);
        });
        EXPECT_EQ(0, child.status);
        std::vector<std::string> seen;
        std::string line;
        for (char ch : child.output) {
            if (ch != '\n') {
                line += ch;
                continue;
            }
            seen.push_back(line);
            line.clear();
        }
        EXPECT_EQ(c.want, seen) << transcript::show(seen);
        // Lights the screen in the parent, so that the next blanked case toggles from a lit
        // screen.
        launcher_unblank();
    }
}

} // namespace
