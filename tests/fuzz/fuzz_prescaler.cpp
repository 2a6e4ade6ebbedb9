// Fuzzes the prescaler file: the reader against its rule (first line, at most
// three characters, strtol) and the writer by reading back what it wrote.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "device/hw.h"
#include "fuzz_root.h"

namespace {

// No reading of at most three characters can give 24301, so finding it after a load means the load
// left lcdPrescaler alone.
const int UNTOUCHED = 0x5EED;

std::string prescaler_file()
{
    return fuzz::root() + "/usr/gp2x/lcd.cfg";
}

// What the reader must make of the file's bytes.
int expected_reading(const uint8_t *data, size_t size, int before)
{
    // An empty file changes nothing, unlike a file holding only a newline, which reads as 0.
    if (size == 0)
        return before;
    char text[4];
    size_t n = 0;
    while (n < 3 && n < size) {
        text[n] = (char)data[n];
        // The newline is copied before the loop ends, and strtol stops at it: "7\n25" gives 7,
        // while "1234" is cut to "123".
        if (data[n++] == '\n')
            break;
    }
    text[n] = '\0';
    return (int)strtol(text, NULL, 10);
}

void check_round_trip(int value)
{
    lcdPrescaler = value;
    hw_save_lcd_prescaler();
    char text[16];
    snprintf(text, sizeof text, "%i", value);
    const std::string written = fuzz::read_file(prescaler_file());
    if (written != text)
        fuzz::fail("the writer wrote something else than the value");
    lcdPrescaler = UNTOUCHED;
    hw_load_lcd_prescaler();
    const int back = expected_reading((const uint8_t *)written.data(), written.size(), UNTOUCHED);
    // Only -99 to 999 fit in three characters and must come back unchanged. 1234 is written whole
    // but reads back as 123, so there only the reader's rule is checked.
    if (lcdPrescaler != back || (value >= -99 && value <= 999 && lcdPrescaler != value))
        fuzz::fail("a saved value did not come back");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::make_root();
    mkdir((fuzz::root() + "/usr").c_str(), 0755);
    mkdir((fuzz::root() + "/usr/gp2x").c_str(), 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::write_file(prescaler_file(), std::string((const char *)data, size));
    lcdPrescaler = UNTOUCHED;
    hw_load_lcd_prescaler();
    if (lcdPrescaler != expected_reading(data, size, UNTOUCHED))
        fuzz::fail("the reader broke its rule");

    uint32_t bits = 0;
    // With fewer than four input bytes the rest of bits stays 0.
    memcpy(&bits, data, size < sizeof bits ? size : sizeof bits);
    check_round_trip((int)bits);
    // The remainder is 0 to 1098, which gives -99 to 999: exactly the range that must survive the
    // round trip.
    check_round_trip(-99 + (int)(bits % 1099));
    return 0;
}
