// The screen loop: first frame, redraws, the idle power saving and its wake-up,
// pacing, and entering the two screens over and over.
#include <malloc.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/hw.h"
#include "input/input.h"
#include "launcher/loop.h"
#include "launcher/menu.h"
#include "launcher/settings.h"
#include "launcher/shortcuts.h"
#include "support/environment.h"
#include "support/sandbox.h"
#include "support/transcript.h"

namespace {

// Fake clock value on entering a screen. A turn's time is added to it, so a turn at 300 sets the
// clock to 1000300.
const time_t START = 1000000;
// Words the tests expect to read from REG_CPU_PLL_SET after a clock change. The transcript test
// below spells two of them out as text, 0504 and 2E04, so a change here has to be made there too.
const uint16_t PLL_200 = 0x4904;
const uint16_t PLL_133 = 0x2E04;
const uint16_t PLL_33 = 0x0504;

// Puts three shortcuts on the card, enough for the menu test to move right twice, from slot 0 to
// slot 2.
class LoopEnvironment : public sandbox::LauncherEnvironment {
  public:
    void SetUp() override
    {
        sandbox::LauncherEnvironment::SetUp();
        sandbox::make_dir("/mnt/sd/shortcuts");
        sandbox::add_shortcut("one");
        sandbox::add_shortcut("two");
        sandbox::add_shortcut("three");
    }
};

// The initialiser registers the environment before the tests run, and GoogleTest takes ownership
// of it, so nothing here deletes it. The variable exists just to carry that call.
[[maybe_unused]] testing::Environment *const environment =
    testing::AddGlobalTestEnvironment(new LoopEnvironment);

// What the loop has done by the time it asks for input again.
struct Seen {
    // Both counters are running totals since the run began, not amounts per turn: a frame followed
    // by 100 ms gives {1, 100}, and a second one gives {2, 200}.
    int draws;
    uint32_t pausedMs;
    bool blanked;
    uint16_t pll;
};

// EXPECT_EQ compares whole snapshots through this operator; a field added to Seen has to be added
// here, or a mismatch in it goes unnoticed.
bool operator==(const Seen &a, const Seen &b)
{
    return a.draws == b.draws && a.pausedMs == b.pausedMs && a.blanked == b.blanked &&
           a.pll == b.pll;
}

std::ostream &operator<<(std::ostream &out, const Seen &s)
{
    // The stream goes back to decimal at the end because std::hex is sticky and would change
    // numbers printed later.
    return out << "{draws " << s.draws << ", paused " << s.pausedMs << " ms, "
               << (s.blanked ? "blanked" : "lit") << ", pll 0x" << std::hex << s.pll << std::dec
               << "}";
}

// One turn of a scripted screen: when its handler returns, and what.
struct Turn {
    int at; // seconds after entering the screen
    InputResult result;
    bool pollDue; // false: the tracker has just polled
};

// A screen whose handler plays a script and records what the loop did.
struct Script {
    // The state is static because a Screen holds plain functions without an object behind them.
    // One script can therefore run at a time, and run() resets everything first.
    static const Turn *turns;
    static size_t count;
    static size_t next;
    static int draws;
    static std::vector<Seen> seen;     // at each call of the handler
    static std::vector<bool> drawnLit; // at each draw
    // One letter per callback, P for prepare and D for draw, so "PD" means the screen was prepared
    // and then drawn once.
    static std::string order;

    static void prepare()
    {
        order += 'P';
    }
    static void draw()
    {
        ++draws;
        order += 'D';
        // Taken while the frame is being drawn, so a redraw that happens before the picture
        // returns is stored as false.
        drawnLit.push_back(!hw_screen_is_blanked());
        // Places the frame among the pauses, printed lines and register stores that the transcript
        // collects.
        transcript::note("draw");
    }
    static InputResult handle_input()
    {
        // Observing comes before the turn is played. seen[0] is thus the state after the first
        // frame, and seen[i + 1] is what turn i led to.
        seen.push_back(observe());
        // A script that runs out leaves the screen rather than turning for ever.
        if (next >= count)
            return INPUT_SWITCH_SCREEN;
        const Turn &turn = turns[next++];
        // Time jumps inside the handler, so the loop meets the new time together with this turn's
        // result.
        sandbox::FakeClock::now = START + turn.at;
        // Setting the last poll back by a full interval makes the next one due at once; leaving it
        // at the present tick makes the loop wait out the interval.
        buttonState.lastPollMs = SDL_GetTicks() - (turn.pollDue ? INPUT_POLL_INTERVAL_MS : 0);
        return turn.result;
    }
    static Seen observe()
    {
        Seen s = {draws, sandbox::FakeClock::pausedMs, hw_screen_is_blanked() != 0,
                  hw_read_register(REG_CPU_PLL_SET)};
        return s;
    }
    static void run(const std::vector<Turn> &script, bool withPrepare = true)
    {
        // Borrows the caller's script. Even a temporary lives long enough, as launcher_run_screen
        // returns before this call ends.
        turns = script.data();
        count = script.size();
        next = 0;
        draws = 0;
        seen.clear();
        drawnLit.clear();
        order.clear();
        // Has to be set before the loop is entered, because idle time is counted from there: a
        // first turn at 300 is 300 s idle.
        sandbox::FakeClock::now = START;
        sandbox::FakeClock::pausedMs = 0;
        // A null prepare is a permitted screen, and the loop has to go straight to the first
        // frame.
        const Screen screen = {withPrepare ? prepare : nullptr, draw, handle_input};
        launcher_run_screen(&screen);
    }
};

const Turn *Script::turns;
size_t Script::count;
size_t Script::next;
int Script::draws;
std::vector<Seen> Script::seen;
std::vector<bool> Script::drawnLit;
std::string Script::order;

// Gives each test the same start: no button held, picture on, 200 MHz and a clock that moves when
// told to.
class Loop : public testing::Test {
  protected:
    void SetUp() override
    {
        sandbox::FakeClock::install();
        sandbox::release_all();
        launcher_unblank();
        // Set apart from the unblanking, which does not bring 200 MHz back after a test has left
        // the clock at 33 or 133 MHz.
        hw_set_cpu_clock(200);
    }
    void TearDown() override
    {
        sandbox::release_all();
        launcher_unblank();
        sandbox::FakeClock::uninstall();
    }
};

TEST_F(Loop, EnteringDrawsOneFrameThenPauses)
{
    struct Case {
        bool withPrepare;
        const char *wantOrder;
    };
    const Case cases[] = {{true, "PD"}, {false, "D"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wantOrder);
        Script::run({{0, INPUT_SWITCH_SCREEN, true}}, c.withPrepare);
        EXPECT_EQ(c.wantOrder, Script::order);
        ASSERT_EQ(1u, Script::seen.size());
        // The handler's single call already finds one frame drawn and 100 ms paused, so the pause
        // comes before the first request for input.
        EXPECT_EQ((Seen{1, 100, false, PLL_200}), Script::seen[0]);
    }
}

// Each step pairs a turn with the state found at the next call of the handler. The register shows
// the clock in force; the count of printed lines also reveals a loop that sets 33 MHz again while
// already blanked.
TEST_F(Loop, IdlePowerSaving)
{
    struct Step {
        Turn turn;
        Seen want; // once the turn is over
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        int wantIdleClockLines;
    };
    // The limit is inclusive and counts from the last acted-on input: 299 s stays lit and 300 s
    // blanks. A wake-up at 310 blanks again at 610, not 609. Inputs at 200 and 499 are 299 s
    // apart, so the screen stays on until 499 + 300 = 799.
    const Case cases[] = {
        {"300 s without input blank once and only once",
         {
             {{0, INPUT_NONE, true}, {1, 100, false, PLL_200}},
             {{299, INPUT_NONE, true}, {1, 100, false, PLL_200}},
             {{300, INPUT_NONE, true}, {1, 100, true, PLL_33}},
             {{300, INPUT_NONE, true}, {1, 100, true, PLL_33}},
             {{301, INPUT_NONE, true}, {1, 100, true, PLL_33}},
             {{900, INPUT_NONE, true}, {1, 100, true, PLL_33}},
             {{86400, INPUT_NONE, true}, {1, 100, true, PLL_33}},
         },
         1},
        {"an acted-on input wakes the screen: redraw, 100 ms, 133 MHz, picture on",
         {
             {{300, INPUT_NONE, true}, {1, 100, true, PLL_33}},
             {{310, INPUT_HANDLED, true}, {2, 200, false, PLL_133}},
             {{609, INPUT_NONE, true}, {2, 200, false, PLL_133}},
             {{610, INPUT_NONE, true}, {2, 200, true, PLL_33}},
         },
         2},
        {"an acted-on input while awake restarts the idle time only",
         {
             {{200, INPUT_HANDLED, true}, {2, 200, false, PLL_200}},
             {{499, INPUT_HANDLED, true}, {3, 300, false, PLL_200}},
             {{798, INPUT_NONE, true}, {3, 300, false, PLL_200}},
             {{799, INPUT_NONE, true}, {3, 300, true, PLL_33}},
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Turn> turns;
        for (const Step &step : c.steps)
            turns.push_back(step.turn);
        // Ends the run at the same second as the last step. The handler call that plays it records
        // what the last step led to, hence one more snapshot than steps.
        turns.push_back({turns.back().at, INPUT_SWITCH_SCREEN, true});

        const std::string out = sandbox::stdout_of([&] { Script::run(turns); });

        // Fatal, because the loop below indexes seen[i + 1].
        ASSERT_EQ(c.steps.size() + 1, Script::seen.size());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("after the turn at " + std::to_string(c.steps[i].turn.at) + " s");
            EXPECT_EQ(c.steps[i].want, Script::seen[i + 1]);
        }
        int idleLines = 0;
        // Each search starts one character after the previous match, so the same line is not
        // counted twice.
        for (size_t at = 0;
             (at = out.find("Setting 920t clock to 33 Mhz", at)) != std::string::npos; ++at)
            ++idleLines;
        EXPECT_EQ(c.wantIdleClockLines, idleLines);
        // SetUp runs once per test, not per case, so the lit screen and 200 MHz are restored here
        // for the next case.
        launcher_unblank();
        hw_set_cpu_clock(200);
    }
}

// The entry frame is drawn lit and the wake-up frame still dark, so the stale picture is not shown
// before the new one is ready.
TEST_F(Loop, TheWakeUpRedrawsBeforeThePictureComesBack)
{
    Script::run({{300, INPUT_NONE, true}, {301, INPUT_HANDLED, true}});
    EXPECT_EQ((std::vector<bool>{true, false}), Script::drawnLit);
    EXPECT_FALSE(hw_screen_is_blanked());
}

TEST_F(Loop, PowerSavingSetsTheClockBeforeTheBlankingLine)
{
    struct Case {
        const char *what;
        std::vector<Turn> turns;
        std::vector<std::string> want;
    };
    // All turns have a poll due, so no extra wait appears among the pauses. The second case begins
    // at the 33 MHz the first one left and still expects the line and the store, so the clock has
    // to be set even when it already has that value.
    const Case cases[] = {
        {"idle: 33 MHz, then the screen blanked",
         {{300, INPUT_NONE, true}},
         {"draw", "pause 100", "Setting 920t clock to 33 Mhz...", "store 0910=0504",
          "store 106E=0000"}},
        {"wake: the redraw, 100 ms, 133 MHz, then the picture on",
         {{300, INPUT_NONE, true}, {301, INPUT_HANDLED, true}},
         {"draw", "pause 100", "Setting 920t clock to 33 Mhz...", "store 0910=0504",
          "store 106E=0000", "draw", "pause 100", "Setting 920t clock to 133 Mhz...",
          "store 0910=2E04", "store 106E=0004"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        transcript::begin();
        Script::run(c.turns);
        const std::vector<std::string> seen = transcript::end();
        EXPECT_EQ(c.want, seen) << transcript::show(seen);
        // Runs after the transcript has ended, which keeps its register store out of the next
        // case's record.
        launcher_unblank();
    }
}

TEST_F(Loop, TurnsThatActOnNothingWaitForTheNextPoll)
{
    struct Case {
        const char *what;
        Turn turn;
        // Inclusive bounds. The first case is a range because the wait depends on the ticks gone
        // by since the handler noted the poll. An acted-on input pauses exactly 100 ms, with no
        // poll wait on top.
        uint32_t leastMs, mostMs; // paused in that turn
    };
    const Case cases[] = {
        {"the tracker has just polled", {0, INPUT_NONE, false}, 1, INPUT_POLL_INTERVAL_MS},
        {"a poll is due", {0, INPUT_NONE, true}, 0, 0},
        {"an acted-on input keeps its own pace", {0, INPUT_HANDLED, false}, 100, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Script::run({c.turn, {0, INPUT_SWITCH_SCREEN, true}});
        ASSERT_EQ(2u, Script::seen.size());
        // The difference takes out the 100 ms that followed the entry frame.
        uint32_t paused = Script::seen[1].pausedMs - Script::seen[0].pausedMs;
        EXPECT_GE(paused, c.leastMs);
        EXPECT_LE(paused, c.mostMs);
    }
}

// The real screens' handlers, fed one step of button events per turn.
struct Press {
    int at;
    // Both lists are pushed before the handler runs, presses first, so one turn can swap one held
    // button for another.
    std::vector<int> down, up;
    InputResult want;
    Seen seen; // once the turn is over
};

// Runs a real screen under the loop, as Script runs a scripted one. It wraps draw to count frames
// and handle_input to feed the buttons, and leaves the rest to the screen.
struct Driven {
    static const Screen *real;
    static const Press *steps;
    static size_t count;
    static size_t next;
    static int draws;
    static std::vector<InputResult> results;
    static std::vector<Seen> seen;

    static void draw()
    {
        ++draws;
        real->draw();
    }
    static InputResult handle_input()
    {
        seen.push_back(Seen{draws, sandbox::FakeClock::pausedMs, hw_screen_is_blanked() != 0,
                            hw_read_register(REG_CPU_PLL_SET)});
        if (next >= count)
            return INPUT_SWITCH_SCREEN;
        const Press &step = steps[next++];
        sandbox::FakeClock::now = START + step.at;
        for (int b : step.down)
            sandbox::push_button(b, true);
        for (int b : step.up)
            sandbox::push_button(b, false);
        // Lets the handler take the events just pushed in this same turn.
        sandbox::make_poll_due();
        results.push_back(real->handle_input());
        // No wait for the next poll: the counted pauses are the loop's and the frames' own.
        sandbox::make_poll_due();
        return results.back();
    }
    static void run(const Screen *screen, const std::vector<Press> &script)
    {
        real = screen;
        steps = script.data();
        count = script.size();
        next = 0;
        draws = 0;
        results.clear();
        seen.clear();
        sandbox::FakeClock::now = START;
        sandbox::FakeClock::pausedMs = 0;
        // The screen's own prepare is passed on unwrapped.
        const Screen driven = {screen->prepare, draw, handle_input};
        sandbox::stdout_of([&] { launcher_run_screen(&driven); });
    }
    static void expect(const std::vector<Press> &script)
    {
        // Ends this helper when the screen was left too early or too late, before results is
        // indexed; the calling test goes on.
        ASSERT_EQ(script.size(), results.size());
        for (size_t i = 0; i < script.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(script[i].at) +
                         " s");
            EXPECT_EQ(script[i].want, results[i]);
            // No handler call follows a step that leaves the screen, so there is no snapshot to
            // compare. Such steps give their Seen as {}.
            if (i + 1 < seen.size()) {
                EXPECT_EQ(script[i].seen, seen[i + 1]);
            }
        }
    }
};

const Screen *Driven::real;
const Press *Driven::steps;
size_t Driven::count;
size_t Driven::next;
int Driven::draws;
std::vector<InputResult> Driven::results;
std::vector<Seen> Driven::seen;

TEST_F(Loop, MenuButtonsAgainstTheIdleTimer)
{
    // Each frame costs 110 ms, the loop's 100 and the frame's own 10. A at 299 returns INPUT_NONE,
    // so the screen still blanks at 300, and Y, the volume buttons and A leave it dark. RIGHT
    // wakes it and repeats while held, giving 220 and then 330 ms. The last repeat at 310 puts the
    // next blanking at 610.
    const std::vector<Press> script = {
        {10, {}, {}, INPUT_NONE, {1, 110, false, PLL_200}},
        {299, {BTN_A}, {}, INPUT_NONE, {1, 110, false, PLL_200}},
        {299, {}, {BTN_A}, INPUT_NONE, {1, 110, false, PLL_200}},
        {300, {}, {}, INPUT_NONE, {1, 110, true, PLL_33}},
        {301, {BTN_Y}, {}, INPUT_NONE, {1, 110, true, PLL_33}},
        {302, {BTN_VOLUP}, {BTN_Y}, INPUT_NONE, {1, 110, true, PLL_33}},
        {303, {BTN_VOLDOWN}, {BTN_VOLUP}, INPUT_NONE, {1, 110, true, PLL_33}},
        {304, {BTN_A}, {BTN_VOLDOWN}, INPUT_NONE, {1, 110, true, PLL_33}},
        {305, {}, {BTN_A}, INPUT_NONE, {1, 110, true, PLL_33}},
        {310, {BTN_RIGHT}, {}, INPUT_HANDLED, {2, 220, false, PLL_133}},
        {310, {}, {}, INPUT_HANDLED, {3, 330, false, PLL_133}},
        {311, {}, {BTN_RIGHT}, INPUT_NONE, {3, 330, false, PLL_133}},
        {609, {}, {}, INPUT_NONE, {3, 330, false, PLL_133}},
        {610, {}, {}, INPUT_NONE, {3, 330, true, PLL_33}},
        {611, {BTN_X}, {}, INPUT_SWITCH_SCREEN, {}},
    };
    // The cursor is global, so it is set here for the two moves to end on slot 2.
    menuCursor.slot = 0;
    Driven::run(&menuScreen, script);
    Driven::expect(script);
    EXPECT_EQ(2, menuCursor.slot) << "RIGHT woke the screen, moved and repeated while held";
    EXPECT_FALSE(hw_screen_is_blanked());
    // Leaving by X turns the picture on but keeps 33 MHz, unlike the wake-up by RIGHT, which goes
    // to 133 MHz.
    EXPECT_EQ(PLL_33, hw_read_register(REG_CPU_PLL_SET));
}

TEST_F(Loop, XWhileBlankedLeavesWithThePictureOnAtTheIdleClock)
{
    struct Case {
        const char *what;
        const Screen *screen;
    };
    const Case cases[] = {{"menu", &menuScreen}, {"settings", &settingsScreen}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Press> script = {
            {300, {}, {}, INPUT_NONE, {1, 110, true, PLL_33}},
            {301, {BTN_X}, {}, INPUT_SWITCH_SCREEN, {}},
        };
        Driven::run(c.screen, script);
        Driven::expect(script);
        EXPECT_FALSE(hw_screen_is_blanked());
        EXPECT_EQ(PLL_33, hw_read_register(REG_CPU_PLL_SET));
        // X is still down when the script ends. Letting go and restoring 200 MHz gives the
        // settings case the same start as the menu case.
        sandbox::release_all();
        hw_set_cpu_clock(200);
    }
}

// A real handler that notes where its frame lies at its first and latest
// call: a loop that nested would push it deeper every time.
template <InputResult (*Handler)(void)> struct Depth {
    // Each handler type gets its own pair. Zero means not recorded yet, so clearing first starts a
    // new measurement.
    static uintptr_t first, last;
    static InputResult handle_input()
    {
        // The address of a local stands for the depth of this call; volatile keeps the variable
        // from being optimised away.
        volatile char here = 0;
        last = (uintptr_t)&here;
        if (!first)
            first = last;
        return Handler();
    }
};

template <InputResult (*Handler)(void)> uintptr_t Depth<Handler>::first;
template <InputResult (*Handler)(void)> uintptr_t Depth<Handler>::last;

typedef Depth<menu_handle_input> MenuDepth;
typedef Depth<settings_handle_input> SettingsDepth;

TEST_F(Loop, SwitchingScreensAThousandTimesKeepsMemoryAndStackDepth)
{
    const Screen menu = {menuScreen.prepare, menuScreen.draw, MenuDepth::handle_input};
    const Screen settings = {settingsScreen.prepare, settingsScreen.draw,
                             SettingsDepth::handle_input};
    // X goes down once and stays down. No other event is pushed, so this one press has to end all
    // 2020 runs below.
    sandbox::push_button(BTN_X, true);
    sandbox::make_poll_due();

    sandbox::begin_stdout_capture();
    // Ten warm-up rounds, so that allocations made once on first use come before the baseline.
    for (int i = 0; i < 10; ++i) {
        launcher_run_screen(&menu);
        launcher_run_screen(&settings);
    }
    // Bytes in allocated blocks according to glibc, which leaves out memory that was freed but
    // kept by the allocator.
    const size_t heapBefore = mallinfo2().uordblks;
    MenuDepth::first = SettingsDepth::first = 0;
    for (int i = 0; i < 1000; ++i) {
        launcher_run_screen(&menu);
        launcher_run_screen(&settings);
    }
    const size_t heapAfter = mallinfo2().uordblks;
    sandbox::end_stdout_capture();

    // 16 KiB over 2000 runs allows about 8 bytes per run. A leak of 16 bytes in each would add
    // 32000 and fail.
    EXPECT_LE(heapAfter, heapBefore + 16 * 1024) << "grew from " << heapBefore;
    // Without this, a handler that was not called would pass the next check as 0 equal to 0.
    EXPECT_NE(0u, MenuDepth::first);
    EXPECT_EQ(MenuDepth::first, MenuDepth::last);
    EXPECT_EQ(SettingsDepth::first, SettingsDepth::last);
}

} // namespace
