// Battery gauge: one fresh reading of the battery device, sorted into bands.
#ifndef LAUNCHER_BATTERY_H
#define LAUNCHER_BATTERY_H

enum BatteryLevel { BATTERY_UNKNOWN = -1, BATTERY_EMPTY = 0, BATTERY_MEDIUM = 1, BATTERY_FULL = 2 };

BatteryLevel battery_read_level(void);
// A constant label ("Empty", "Medium", "Full" or "Unknown") for a fresh reading.
const char *battery_charge_label(void);

#endif
