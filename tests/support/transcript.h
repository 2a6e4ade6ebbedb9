// Test support: the order of what the launcher does to the hardware and the
// screen, as one list of entries, one per register store, printed line, flip,
// pause and change of the prescaler file.
#ifndef LAUNCHER_TEST_TRANSCRIPT_H
#define LAUNCHER_TEST_TRANSCRIPT_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace transcript {

// Entries, in the order things happen:
//   a line printed on standard output, as printed, without its line feed;
//   "store 0910=3504": a register store, offset and value in hex;
//   "flip": SDL_Flip;
//   "pause 100": a pause of that many ms (through SDL_Delay or the test clock);
//   "lcd.cfg \"-1\"", "lcd.cfg gone": the prescaler file as it is now, noted
//   when it has changed since the entry before.

// Starts a record; standard output goes into it, line by line, until end().
// With `streamFd`, each entry is also written there at once, one line each, so
// that a child that replaces itself leaves what it did behind.
void begin(int streamFd = -1);
std::vector<std::string> end();

// An entry of the test's own, such as a screen's draw.
void note(const std::string &entry);
// A pause of `ms` ms; a pause of 0 ms is none and is not noted.
void note_pause(uint32_t ms);
// When `entry` is noted, `then` gets the record up to it; it ends the process.
void stop_at(const std::string &entry, std::function<void(const std::vector<std::string> &)> then);

// The entries one per line, for a failure message.
std::string show(const std::vector<std::string> &entries);

} // namespace transcript

#endif
