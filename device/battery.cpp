// Battery gauge: reads the battery device afresh for every query.
#include "device/battery.h"

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

namespace {

int batteryFd = -1;
// Set before the open is tried, so the device is opened at most once per process; after a failure
// batteryFd stays negative and later queries skip the read.
int batteryOpened = 0;

struct BatteryBand {
    unsigned lowest;
    unsigned highest;
    BatteryLevel level;
};

// lowest reading, highest reading, level; 678 and 745 fall between bands.
const BatteryBand bandTable[] = {
    {0, 677, BATTERY_EMPTY},
    {679, 744, BATTERY_MEDIUM},
    {746, 65535, BATTERY_FULL},
};
const size_t BAND_COUNT = sizeof bandTable / sizeof bandTable[0];

struct BatteryLabel {
    BatteryLevel level;
    const char *label;
};

const BatteryLabel labelTable[] = {
    {BATTERY_EMPTY, "Empty"},
    {BATTERY_MEDIUM, "Medium"},
    {BATTERY_FULL, "Full"},
};
const size_t LABEL_COUNT = sizeof labelTable / sizeof labelTable[0];

} // namespace

BatteryLevel battery_read_level(void)
{
    if (!batteryOpened) {
        batteryOpened = 1;
        batteryFd = platform_open_battery();
    }
    // Without a descriptor this zero is what gets classified, and it lies in the first band: the
    // result is BATTERY_EMPTY, not BATTERY_UNKNOWN.
    uint16_t reading = 0;
    if (batteryFd >= 0)
        platform_read_battery(batteryFd, &reading);
    for (size_t i = 0; i < BAND_COUNT; ++i) {
        if (reading >= bandTable[i].lowest && reading <= bandTable[i].highest)
            return bandTable[i].level;
    }
    // Reached only by 678 and 745, since the bands cover every other 16-bit value.
    return BATTERY_UNKNOWN;
}

const char *battery_charge_label(void)
{
    BatteryLevel level = battery_read_level();
    for (size_t i = 0; i < LABEL_COUNT; ++i) {
        if (labelTable[i].level == level)
            return labelTable[i].label;
    }
    // BATTERY_UNKNOWN has no row in labelTable, so it ends up here.
    return "Unknown";
}
