// Test support: one ordered record of register stores (the PC build's store
// watcher), printed lines (standard output swapped for a line recorder),
// flips and pauses (SDL_Flip and SDL_Delay wrapped here, in front of SDL's
// own), and the prescaler file.
#include "support/transcript.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <SDL.h>

#include "platform/platform.h"
#include "support/sandbox.h"

namespace transcript {

namespace {

// While this is false note() drops everything, so the SDL wrappers below work as usual outside a
// recording.
bool recording = false;
int stream = -1;
std::vector<std::string> entries;
// Printed text whose line feed has not come yet.
std::string pendingLine;
FILE *realStdout = nullptr;
FILE *recorder = nullptr;
std::string stopEntry;
std::function<void(const std::vector<std::string> &)> stopThen;

// What the prescaler file holds now; "gone" when there is none.
std::string prescaler_file()
{
    // Opened directly, not through sandbox::read_file, because a missing file is a normal state
    // here and not a failure.
    FILE *file = fopen(sandbox::path("/usr/gp2x/lcd.cfg").c_str(), "rb");
    if (!file)
        return "gone";
    std::string bytes;
    char buffer[64];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, n);
    fclose(file);
    return "\"" + bytes + "\"";
}

// The file as last seen; a difference from it becomes an entry of its own.
std::string lastPrescalerFile;

void add(const std::string &entry)
{
    entries.push_back(entry);
    if (stream >= 0) {
        const std::string line = entry + "\n";
        // Written at once and unbuffered, so a reader of the stream has every entry so far even if
        // this process ends abruptly.
        if (write(stream, line.data(), line.size()) != (ssize_t)line.size())
            abort();
    }
}

void add_with_file_change(const std::string &entry)
{
    // The file is looked at only when something else is noted, so a change stands just before the
    // first entry that follows it. Changes between two entries show as one, with the last
    // contents.
    const std::string file = prescaler_file();
    if (file != lastPrescalerFile) {
        lastPrescalerFile = file;
        add("lcd.cfg " + file);
    }
    if (!entry.empty())
        add(entry);
}

void on_store(uint32_t offset, uint16_t value)
{
    char entry[32];
    snprintf(entry, sizeof entry, "store %04X=%04X", (unsigned)offset, (unsigned)value);
    note(entry);
}

ssize_t on_output(void *, const char *bytes, size_t size)
{
    pendingLine.append(bytes, size);
    // Output comes in arbitrary pieces: "ab" and then "c\nd" note "abc" and leave "d" pending.
    for (size_t end; (end = pendingLine.find('\n')) != std::string::npos;) {
        const std::string line = pendingLine.substr(0, end);
        pendingLine.erase(0, end + 1);
        note(line);
    }
    return (ssize_t)size;
}

template <class Function> Function real_function(const char *name)
{
    // RTLD_NEXT searches past this program's own definition; a plain lookup could find the
    // wrapper, which would then call itself.
    void *found = dlsym(RTLD_NEXT, name);
    if (!found) {
        fprintf(stderr, "test support: no %s after the test's own\n", name);
        abort();
    }
    return reinterpret_cast<Function>(found);
}

} // namespace

void begin(int streamFd)
{
    entries.clear();
    pendingLine.clear();
    stream = streamFd;
    // The starting contents are the baseline and make no entry.
    lastPrescalerFile = prescaler_file();
    cookie_io_functions_t io = {nullptr, on_output, nullptr, nullptr};
    recorder = fopencookie(nullptr, "w", io);
    if (!recorder) {
        ADD_FAILURE() << "fopencookie failed";
        return;
    }
    // Line buffering hands over each line as it is printed, which keeps it in order with stores
    // and flips.
    setvbuf(recorder, nullptr, _IOLBF, 0);
    fflush(stdout);
    // Only the stdio stream is swapped: descriptor 1 is untouched, so output written straight to
    // it is not recorded.
    realStdout = stdout;
    stdout = recorder;
    platform_host_watch_register_stores(on_store);
    recording = true;
}

std::vector<std::string> end()
{
    // Without a recording under way, this returns the entries as they stand.
    if (!recording)
        return entries;
    // Must come while `recording` is still true, or note() would drop the lines flushed out here.
    fflush(recorder);
    // The file may have changed after the last entry.
    add_with_file_change("");
    if (!pendingLine.empty())
        add(pendingLine);
    recording = false;
    platform_host_watch_register_stores(nullptr);
    stdout = realStdout;
    fclose(recorder);
    recorder = nullptr;
    stream = -1;
    stopEntry.clear();
    stopThen = nullptr;
    return entries;
}

void note(const std::string &entry)
{
    if (!recording)
        return;
    add_with_file_change(entry);
    // The entry is already in the list that `stopThen` gets. The match is exact, and file changes
    // never trigger it, since they go through add().
    if (!stopEntry.empty() && entry == stopEntry)
        stopThen(entries);
}

void note_pause(uint32_t ms)
{
    // A pause of 0 ms leaves no entry.
    if (ms > 0)
        note("pause " + std::to_string(ms));
}

// begin() leaves this setting alone, so it may be made before or during a recording; end() clears
// it.
void stop_at(const std::string &entry, std::function<void(const std::vector<std::string> &)> then)
{
    stopEntry = entry;
    stopThen = then;
}

std::string show(const std::vector<std::string> &entries)
{
    std::string text;
    for (const std::string &entry : entries) {
        text += "  ";
        for (char c : entry)
            text += c == '\t' ? std::string("\\t") : std::string(1, c);
        text += "\n";
    }
    return text;
}

} // namespace transcript

// In front of SDL's own: the launcher's flips and pauses are noted, then done.
extern "C" int SDL_Flip(SDL_Surface *surface)
{
    // Looked up on the first call and kept for the later ones.
    static int (*const real)(SDL_Surface *) =
        transcript::real_function<int (*)(SDL_Surface *)>("SDL_Flip");
    const int result = real(surface);
    // Noted once the flip is done, whereas SDL_Delay notes its pause before sleeping.
    transcript::note("flip");
    return result;
}

extern "C" void SDL_Delay(Uint32 ms)
{
    static void (*const real)(Uint32) = transcript::real_function<void (*)(Uint32)>("SDL_Delay");
    transcript::note_pause(ms);
    real(ms);
}
