// Button tracker: events pushed into SDL's real queue, polled into held and
// direction flags, with the host keyboard standing in for the buttons.
#include "input/input.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"

// SDL's tick count as a test steers it: while `on`, a reading gives `now`,
// and each event taken off the queue moves it on by `msPerEvent`, as a slow
// drain would. Otherwise SDL's own.
struct SteeredTicks {
    // While false, both wrappers below pass SDL's own results straight through, so a test that
    // sets this must clear it again before it ends.
    static bool on;
    static uint32_t now;
    static uint32_t msPerEvent;
};
bool SteeredTicks::on = false;
uint32_t SteeredTicks::now = 0;
uint32_t SteeredTicks::msPerEvent = 0;

// Finds the function that a wrapper of the same name hides. The caller supplies the function type,
// which nothing checks against the symbol found, so it has to match SDL's declaration.
template <class Function> Function sdl_function(const char *name)
{
    // RTLD_NEXT searches only the libraries loaded after this program. A default lookup would find
    // the wrapper itself, which would then call itself without end.
    void *found = dlsym(RTLD_NEXT, name);
    if (!found)
        abort();
    return reinterpret_cast<Function>(found);
}

// In front of SDL's own, for the tracker's calls as well.
extern "C" Uint32 SDL_GetTicks(void)
{
    // Looked up once, at the first call, and kept for the rest of the process.
    static Uint32 (*const real)(void) = sdl_function<Uint32 (*)(void)>("SDL_GetTicks");
    return SteeredTicks::on ? SteeredTicks::now : real();
}

extern "C" int SDL_PollEvent(SDL_Event *event)
{
    static int (*const real)(SDL_Event *) = sdl_function<int (*)(SDL_Event *)>("SDL_PollEvent");
    const int got = real(event);
    // An empty queue returns 0 and takes no time. Draining three events at 2 ms each therefore
    // moves the clock by 6 ms, although the drain makes a fourth call to learn that the queue is
    // empty.
    if (got && SteeredTicks::on)
        SteeredTicks::now += SteeredTicks::msPerEvent;
    return got;
}

namespace {

struct Push {
    int button;
    bool down;
};

// Builds the event without queueing it, so a test can choose the joystick number as well as the
// button. Both numbers are cut to eight bits: 256 would arrive as 0.
SDL_Event joystick_button(int which, int button, bool down)
{
    SDL_Event event;
    // The event is a union on the stack; zeroing it all keeps leftover bytes out of the fields
    // that are not set below.
    memset(&event, 0, sizeof event);
    event.type = down ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
    event.jbutton.type = event.type;
    event.jbutton.which = (uint8_t)which;
    event.jbutton.button = (uint8_t)button;
    event.jbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return event;
}

// A full or filtered queue fails the test here. The assertion returns from this helper only, so
// the calling test still runs on after a failure.
void push(SDL_Event event)
{
    ASSERT_EQ(0, SDL_PushEvent(&event));
}

// Counts by copying events out with SDL_PEEKEVENT, which leaves them queued for the next poll.
// Counts stop at 128, the size of the array.
int queued_events()
{
    SDL_Event peeked[128];
    return SDL_PeepEvents(peeked, 128, SDL_PEEKEVENT, SDL_ALLEVENTS);
}

// input_reset and each completed poll stamp the time, and a poll too soon after a stamp does
// nothing. Tests that are not about the interval go through here so that their events are really
// read.
void poll_now()
{
    sandbox::make_poll_due();
    input_poll();
}

// Ties a direction flag to the button it must copy. The pointer to member lets one loop read any
// of the flags as buttonState.*d.flag.
struct DirectionFlag {
    const char *name;
    int ButtonState::*flag;
    Button button;
};

// The order matters: DirectionFlagsCopyTheirOwnButtonOnly collects the names of set flags in this
// order and compares whole lists, so its expected lists must follow it.
const DirectionFlag directionFlags[] = {
    {"dirUp", &ButtonState::dirUp, BTN_UP},
    {"dirUpLeft", &ButtonState::dirUpLeft, BTN_UPLEFT},
    {"dirLeft", &ButtonState::dirLeft, BTN_LEFT},
    {"dirDownLeft", &ButtonState::dirDownLeft, BTN_DOWNLEFT},
    {"dirDown", &ButtonState::dirDown, BTN_DOWN},
    {"dirDownRight", &ButtonState::dirDownRight, BTN_DOWNRIGHT},
    {"dirRight", &ButtonState::dirRight, BTN_RIGHT},
    {"dirUpRight", &ButtonState::dirUpRight, BTN_UPRIGHT},
};

class InputTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        sandbox::start_display();
        SDL_Event dropped;
        // The queue belongs to the process, not to the test. input_reset does not empty it, so
        // events left by an earlier test would otherwise be applied by this test's first poll.
        while (SDL_PollEvent(&dropped)) {
        }
        input_reset();
    }
};

// All events of a case are queued before a single poll, so only the state after the last of them
// can be seen. For BTN_A pressed, released and pressed again, that state is held.
TEST_F(InputTest, OnePollAppliesQueuedEventsInOrder)
{
    struct Case {
        const char *name;
        std::vector<Push> pushes;
        std::vector<int> held;
    };
    const Case cases[] = {
        {"press then release: the press is never seen", {{BTN_UP, true}, {BTN_UP, false}}, {}},
        {"release then press", {{BTN_B, false}, {BTN_B, true}}, {BTN_B}},
        {"press, release, press", {{BTN_A, true}, {BTN_A, false}, {BTN_A, true}}, {BTN_A}},
        {"two buttons interleaved", {{BTN_L, true}, {BTN_R, true}, {BTN_L, false}}, {BTN_R}},
        {"lowest and highest button", {{BTN_UP, true}, {BTN_CLICK, true}}, {BTN_UP, BTN_CLICK}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        input_reset();
        for (const Push &p : c.pushes)
            sandbox::push_button(p.button, p.down);
        poll_now();
        EXPECT_EQ(c.held, sandbox::held_buttons());
        // Directions are worked out from the state after the drain: in the first case both sides
        // are 0, in the last both are 1.
        EXPECT_EQ(buttonState.held[BTN_UP], buttonState.dirUp);
        EXPECT_EQ(0, queued_events());
    }
}

// The press comes from joystick 3 and the release from joystick 5, yet the release counts: held
// state is kept per button, not per joystick.
TEST_F(InputTest, JoystickNumberOfAnEventIsNotExamined)
{
    push(joystick_button(3, BTN_X, true));
    poll_now();
    EXPECT_EQ(std::vector<int>{BTN_X}, sandbox::held_buttons());
    push(joystick_button(5, BTN_X, false));
    poll_now();
    EXPECT_TRUE(sandbox::held_buttons().empty());
}

// Polls once right after a stamp; true if it ran within the interval, so that
// the poll had to leave the queue alone. A busy machine can pause between the
// two, which makes the poll due: the caller then tries again.
bool poll_within_interval()
{
    const uint32_t stamp = SDL_GetTicks();
    buttonState.lastPollMs = stamp;
    input_poll();
    // The second reading comes after the poll. If even that is under the interval from the stamp,
    // the reading the poll took in between was too. Unsigned subtraction keeps this right when the
    // tick count wraps.
    return SDL_GetTicks() - stamp < INPUT_POLL_INTERVAL_MS;
}

// Bounds the retries, so that a machine too busy for the test skips it and does not loop forever.
const int INTERVAL_ATTEMPTS = 1000;

TEST_F(InputTest, PollWithinTheIntervalLeavesEventsQueued)
{
    int attempt = 0;
    // Each attempt starts from scratch, because a poll that turned out to be due has already taken
    // the press off the queue and set the button.
    for (; attempt < INTERVAL_ATTEMPTS; ++attempt) {
        input_reset();
        SDL_Event dropped;
        while (SDL_PollEvent(&dropped)) {
        }
        sandbox::push_button(BTN_START, true);
        const uint32_t stamp = SDL_GetTicks();
        if (poll_within_interval()) {
            EXPECT_EQ(0, buttonState.held[BTN_START]);
            EXPECT_EQ(stamp, buttonState.lastPollMs);
            EXPECT_EQ(1, queued_events());
            break;
        }
    }
    // The break above leaves attempt below the limit, so equality means that no attempt succeeded.
    // The skip also returns, leaving out the checks below.
    if (attempt == INTERVAL_ATTEMPTS)
        GTEST_SKIP() << "no poll came within " << INPUT_POLL_INTERVAL_MS << " ms of its stamp";

    // The press left queued above is applied now: the interval delays events but does not lose
    // them.
    poll_now();
    EXPECT_EQ(1, buttonState.held[BTN_START]);
    EXPECT_EQ(0, queued_events());
}

TEST_F(InputTest, ButtonNumbersAbove18ChangeNothing)
{
    // Every other button held, starting with BTN_UP or not: a stray store
    // past held[] would show in the fields after it, whatever they hold.
    for (int first = 0; first < 2; ++first) {
        SCOPED_TRACE(first ? "odd buttons held" : "even buttons held");
        input_reset();
        for (int b = first; b < BTN_COUNT; b += 2)
            input_press((uint8_t)b);
        // Brings the direction flags in line with the buttons just pressed, before the snapshot is
        // taken.
        input_resolve_directions();
        const ButtonState before = buttonState;
        // The counter is an int because a uint8_t could never exceed 255 and the loop would not
        // end.
        for (int b = BTN_COUNT; b <= 255; ++b) {
            SCOPED_TRACE(b);
            input_press((uint8_t)b);
            // Checked after the press and again after the release, since a release could undo a
            // stray store made by the press and hide it.
            ASSERT_EQ(0, memcmp(&before, &buttonState, sizeof before));
            input_release((uint8_t)b);
            ASSERT_EQ(0, memcmp(&before, &buttonState, sizeof before));
        }

        // The same through the queue.
        const int foreign[] = {19, 20, 127, 128, 255};
        // 127 and 128 lie on either side of the sign bit: read as a signed byte, 128 would be -128
        // and index in front of held[]. 255 is the largest number the event can carry.
        for (int b : foreign) {
            sandbox::push_button(b, true);
            sandbox::push_button(b, false);
            sandbox::push_button(b, true);
        }
        poll_now();
        // Only held[] is compared here, because the poll has also stamped lastPollMs.
        EXPECT_EQ(0, memcmp(before.held, buttonState.held, sizeof before.held));
        EXPECT_EQ(0, queued_events());
    }
}

// BTN_A is held in a poll of its own first, so the later releases must leave an existing press
// alone as well as the buttons they name.
TEST_F(InputTest, ReleaseOfAButtonNotHeldChangesNothing)
{
    sandbox::push_button(BTN_A, true);
    poll_now();
    sandbox::push_button(BTN_B, false);
    sandbox::push_button(BTN_UP, false);
    poll_now();
    EXPECT_EQ(std::vector<int>{BTN_A}, sandbox::held_buttons());
    EXPECT_EQ(0, buttonState.dirUp);
}

TEST_F(InputTest, NonButtonEventsAreTakenOffTheQueueAndDropped)
{
    struct Case {
        const char *name;
        SDL_Event event;
    };
    std::vector<Case> cases;
    SDL_Event axis;
    memset(&axis, 0, sizeof axis);
    axis.type = axis.jaxis.type = SDL_JOYAXISMOTION;
    // SDL's event union keeps the axis number where a joystick event keeps its button number. A
    // poll that ignored the event type would take this for BTN_B, which must not appear among the
    // held buttons.
    axis.jaxis.axis = BTN_B;
    axis.jaxis.value = 32767;
    cases.push_back({"joystick axis motion", axis});
    SDL_Event user;
    memset(&user, 0, sizeof user);
    user.type = user.user.type = SDL_USEREVENT;
    user.user.code = BTN_B;
    cases.push_back({"user event", user});
    // Some host keys stand in for buttons, so key events are not dropped as a kind; this one goes
    // because its key maps to none.
    cases.push_back({"unmapped key pressed", sandbox::key_event(SDLK_F5, true)});
    cases.push_back({"unmapped key released", sandbox::key_event(SDLK_F5, false)});
    SDL_Event mouse;
    memset(&mouse, 0, sizeof mouse);
    mouse.type = mouse.button.type = SDL_MOUSEBUTTONDOWN;
    mouse.button.button = SDL_BUTTON_LEFT;
    cases.push_back({"mouse button", mouse});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        input_reset();
        // Pressed ahead of the foreign event, to show that dropping it does not disturb a button
        // already held.
        sandbox::push_button(BTN_Y, true);
        push(c.event);
        // Draining goes on past the dropped event.
        sandbox::push_button(BTN_X, true);
        poll_now();
        // BTN_Y was pushed first but is listed second: held_buttons does not report in order of
        // pressing.
        EXPECT_EQ((std::vector<int>{BTN_X, BTN_Y}), sandbox::held_buttons());
        EXPECT_EQ(0, queued_events());
    }
}

TEST_F(InputTest, PollWithEmptyQueueResolvesDirectionsAndStamps)
{
    // Set directly, without an event, so dirDown can come only from the poll working out
    // directions with nothing to drain.
    input_press(BTN_DOWN);
    buttonState.dirUp = 1; // stale: BTN_UP is not held
    sandbox::make_poll_due();
    // The stamp cannot be predicted on the real clock, so it is bracketed by a reading on each
    // side of the poll.
    const uint32_t before = SDL_GetTicks();
    input_poll();
    const uint32_t after = SDL_GetTicks();
    EXPECT_EQ(1, buttonState.dirDown);
    EXPECT_EQ(0, buttonState.dirUp);
    EXPECT_GE(buttonState.lastPollMs, before);
    EXPECT_LE(buttonState.lastPollMs, after);
}

TEST_F(InputTest, ResetClearsFlagsButKeepsQueuedEventsForTheNextPoll)
{
    sandbox::push_button(BTN_DOWN, true);
    poll_now();
    ASSERT_EQ(1, buttonState.dirDown);

    // Queued before the reset and not yet polled, so it must survive the reset and show up in the
    // poll at the end.
    sandbox::push_button(BTN_SELECT, true);
    const uint32_t before = SDL_GetTicks();
    input_reset();
    EXPECT_TRUE(sandbox::held_buttons().empty());
    for (const DirectionFlag &d : directionFlags)
        EXPECT_EQ(0, buttonState.*d.flag) << d.name;
    EXPECT_GE(buttonState.lastPollMs, before);
    EXPECT_LE(buttonState.lastPollMs, SDL_GetTicks());
    EXPECT_EQ(1, queued_events()) << "the reset drained the queue";

    poll_now();
    EXPECT_EQ(std::vector<int>{BTN_SELECT}, sandbox::held_buttons());
}

TEST_F(InputTest, ThePollIntervalCountsFromAResetOrTheEndOfADrain)
{
    struct Case {
        const char *what;
        int queued; // presses waiting before the step
        bool reset; // the step: input_reset, or else a poll that is due
        uint32_t wantStamp;
    };
    // Each event drained takes 2 ms from 5000 on.
    const Case cases[] = {
        {"a reset stamps the time", 0, true, 5000},
        {"a reset with events queued", 3, true, 5000},
        {"a poll of an empty queue", 0, false, 5000},
        {"a poll stamps once the queue is drained", 3, false, 5006},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        input_reset();
        for (int b = 0; b < c.queued; ++b)
            sandbox::push_button(BTN_A + b, true);
        SteeredTicks::on = true;
        SteeredTicks::now = 5000;
        SteeredTicks::msPerEvent = 2;
        // With the clock at 5000 this makes the poll due, and it differs from every expected
        // stamp, so a step that failed to stamp would show.
        buttonState.lastPollMs = 0;

        if (c.reset)
            input_reset();
        else
            input_poll();
        EXPECT_EQ(c.wantStamp, buttonState.lastPollMs);
        sandbox::push_button(BTN_START, true);
        // For the stamp 5006 this is 5021, one tick too early, and the next step is 5022. A stamp
        // taken before the drain would be 5000 and make the poll at 5021 due.
        SteeredTicks::now = c.wantStamp + INPUT_POLL_INTERVAL_MS - 1;
        // Being early, this poll must leave the stamp alone too; otherwise the one a millisecond
        // later would not be due.
        input_poll();
        EXPECT_EQ(0, buttonState.held[BTN_START]) << "a poll 15 ms after the stamp";
        SteeredTicks::now = c.wantStamp + INPUT_POLL_INTERVAL_MS;
        input_poll();
        EXPECT_EQ(1, buttonState.held[BTN_START]) << "a poll 16 ms after the stamp";
        // Back to SDL's own clock before the next case resets and queues its presses.
        SteeredTicks::on = false;
        sandbox::release_all();
    }
}

TEST_F(InputTest, DirectionFlagsCopyTheirOwnButtonOnly)
{
    struct Case {
        const char *name;
        std::vector<int> pressed;
        std::vector<std::string> directions;
    };
    const Case cases[] = {
        {"up and left are not up-left", {BTN_UP, BTN_LEFT}, {"dirUp", "dirLeft"}},
        {"up-left alone", {BTN_UPLEFT}, {"dirUpLeft"}},
        {"down and right", {BTN_DOWN, BTN_RIGHT}, {"dirDown", "dirRight"}},
        {"down-left", {BTN_DOWNLEFT}, {"dirDownLeft"}},
        {"down-right", {BTN_DOWNRIGHT}, {"dirDownRight"}},
        {"up-right", {BTN_UPRIGHT}, {"dirUpRight"}},
        {"opposites are not cancelled", {BTN_UP, BTN_DOWN}, {"dirUp", "dirDown"}},
        {"every direction",
         {0, 1, 2, 3, 4, 5, 6, 7},
         {"dirUp", "dirUpLeft", "dirLeft", "dirDownLeft", "dirDown", "dirDownRight", "dirRight",
          "dirUpRight"}},
        {"buttons that are no direction", {BTN_START, BTN_A, BTN_CLICK}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        input_reset();
        for (int b : c.pressed)
            sandbox::push_button(b, true);
        poll_now();
        std::vector<std::string> set;
        for (const DirectionFlag &d : directionFlags) {
            // Compares each flag with its own button, so a failure names the flag; the list below
            // checks the case as a whole.
            EXPECT_EQ(buttonState.held[d.button], buttonState.*d.flag) << d.name;
            if (buttonState.*d.flag)
                set.push_back(d.name);
        }
        EXPECT_EQ(c.directions, set);
    }
}

TEST_F(InputTest, HeldMaskHasHeldButtonsAndTheDirectionsOfTheLastPoll)
{
    sandbox::push_button(BTN_UP, true);
    sandbox::push_button(BTN_LEFT, true);
    sandbox::push_button(BTN_B, true);
    poll_now();
    const InputMask polled = HELD_UP | HELD_LEFT | HELD_B | DIR_UP | DIR_LEFT;
    EXPECT_EQ(polled, input_held_mask());

    // Until the next poll a new press is held but is no direction yet.
    input_press(BTN_UPLEFT);
    // input_press sets the held bit at once, while the direction bit waits for a poll, so the two
    // groups of bits can disagree.
    EXPECT_EQ(polled | HELD_UPLEFT, input_held_mask());
    poll_now();
    EXPECT_EQ(polled | HELD_UPLEFT | DIR_UPLEFT, input_held_mask());

    input_reset();
    EXPECT_EQ(0u, input_held_mask());
}

TEST_F(InputTest, MillisecondsUntilNextPoll)
{
    struct Case {
        uint32_t sinceLastPoll;
        uint32_t wait;
    };
    const Case cases[] = {
        {0, 16},
        {1, 15},
        {15, 1},
        {16, 0},
        {17, 0},
        {100000, 0},
        // A stamp a few ticks ahead is a huge unsigned difference: due.
        {0xFFFFFFFBu, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sinceLastPoll);
        uint32_t wait;
        uint32_t now;
        do { // read within one tick so that the difference is exact
            now = SDL_GetTicks();
            // The subtraction may wrap, which is harmless: at tick 500 with 100000 wanted, the
            // stamp is a huge number, yet now minus the stamp is 100000 again. 0xFFFFFFFB puts the
            // stamp 5 ticks ahead.
            buttonState.lastPollMs = now - c.sinceLastPoll;
            wait = input_ms_until_next_poll();
        } while (SDL_GetTicks() != now);
        EXPECT_EQ(c.wait, wait);
    }
}

// How the last fresh process of the wrap test ended, for the retries.
int wrapTryStatus;

// Receives the raw wait status from EXPECT_EXIT. The exit code in it means something only after a
// normal exit, so WIFEXITED is asked first; a child killed by a signal is refused.
bool wrap_try_ended(int status)
{
    wrapTryStatus = status;
    return WIFEXITED(status) &&
           (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == sandbox::SKIPPED_STATUS);
}

TEST(InputWrapTest, IntervalHoldsWhenTheTickCountWraps)
{
    // A fresh process starts SDL's ticks near 0, so stamps "before" it wrap.
    // The case holds only while fewer than 6 ms pass between its reads; on a
    // busy machine a try that took longer proves nothing and is made again.
    const int tries = 20;
    // This style runs the test program anew for the child. A plain fork would inherit the tick
    // origin of SDL in the parent, where the count may be far from 0.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int i = 0; i < tries; i++) {
        wrapTryStatus = 0;
        // At tick 3, the first stamp is 3 - 10, which wraps to 4294967289. The unsigned difference
        // is 10, so 6 ms remain and the poll must do nothing. The second stamp, 16 ms back, makes
        // it due. BTN_UP is held from the start, so dirUp reveals whether a poll did its work.
        EXPECT_EXIT(
            {
                if (SDL_Init(0) < 0)
                    sandbox::child_fails("SDL_Init failed");
                input_press(BTN_UP);
                const uint32_t now = SDL_GetTicks();
                buttonState.lastPollMs = now - 10u; // numerically far above now
                input_poll();
                const bool pollDue = input_ms_until_next_poll() == 0;
                if (now >= 10 || SDL_GetTicks() - now >= 6)
                    sandbox::end_child(sandbox::SKIPPED_STATUS);
                if (buttonState.dirUp || buttonState.lastPollMs != now - 10u)
                    sandbox::child_fails("a poll 10 ms after a wrapped stamp did its work");
                if (pollDue)
                    sandbox::child_fails("a wrapped stamp 10 ms ago counts as due");
                buttonState.lastPollMs = SDL_GetTicks() + 0xFFFFFFF0u; // 16 ms ago
                input_poll();
                if (!buttonState.dirUp || buttonState.lastPollMs > 100)
                    sandbox::child_fails("a poll 16 ms after a wrapped stamp did nothing");
                sandbox::end_child(0);
            },
            wrap_try_ended, "");
        if (!WIFEXITED(wrapTryStatus) || WEXITSTATUS(wrapTryStatus) != sandbox::SKIPPED_STATUS)
            return;
    }
    GTEST_SKIP() << "in " << tries
                 << " fresh processes, SDL's ticks never stayed near 0 long enough";
}

} // namespace
