// Tests of the battery gauge on the host's battery file: bands, fresh reads,
// short reads and a device that is missing or not a regular file.
#include "device/battery.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace {

class BatteryGauge : public testing::Test {
  protected:
    // NOTE: the device is opened once per process, so it must exist first.
    static void SetUpTestSuite()
    {
        sandbox::write_battery(0);
    }
};

TEST_F(BatteryGauge, EachQueryReadsAfreshIntoItsBand)
{
    struct Case {
        uint16_t reading;
        BatteryLevel level;
        const char *label;
    };
    // reading, level, label; rewritten between queries of the same process
    const Case cases[] = {
        {0, BATTERY_EMPTY, "Empty"},       {677, BATTERY_EMPTY, "Empty"},
        {678, BATTERY_UNKNOWN, "Unknown"}, {679, BATTERY_MEDIUM, "Medium"},
        {744, BATTERY_MEDIUM, "Medium"},   {745, BATTERY_UNKNOWN, "Unknown"},
        {746, BATTERY_FULL, "Full"},       {65535, BATTERY_FULL, "Full"},
        {700, BATTERY_MEDIUM, "Medium"},   {0, BATTERY_EMPTY, "Empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reading);
        sandbox::write_battery(c.reading);
        EXPECT_EQ(c.level, battery_read_level());
        EXPECT_STREQ(c.label, battery_charge_label());
    }
}

TEST_F(BatteryGauge, ShortReadLeavesNoHighByteBehind)
{
    struct Case {
        const char *name;
        std::string bytes;
        const char *label;
    };
    // description, the file's bytes, label; each after a Full reading
    const Case cases[] = {
        {"one byte 0xFF", "\xff", "Empty"},
        {"no bytes", "", "Empty"},
        {"extra bytes after 700", std::string("\xbc\x02\xff\xff", 4), "Medium"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox::write_battery(0xFFFF);
        ASSERT_STREQ("Full", battery_charge_label());
        sandbox::write_file("/dev/batt", c.bytes);
        EXPECT_STREQ(c.label, battery_charge_label());
    }
}

enum DeviceKind { NO_DEVICE, DIRECTORY, DEVICE_LINK, NAMED_PIPE, OUTSIDE_LINK };

// A battery file outside the root reading Medium, and a link to it in the
// root; returns the outside file, "" on failure.
std::string link_out_of_root()
{
    const char medium[2] = {(char)0xBC, (char)0x02};
    std::string outside = sandbox::make_outside_file(std::string(medium, 2));
    return symlink(outside.c_str(), sandbox::path("/dev/batt").c_str()) == 0 ? outside : "";
}

// Queries the gauge without a usable device, then provides one; returns what
// went wrong, or "" if nothing.
std::string check_unusable_device_opened_once(DeviceKind kind)
{
    sandbox::make_dir("/dev");
    if (kind == DIRECTORY)
        sandbox::make_dir("/dev/batt");
    // A device that gives random readings would not stay Empty if it were read.
    if (kind == DEVICE_LINK && symlink("/dev/urandom", sandbox::path("/dev/batt").c_str()) != 0)
        return "symlink failed";
    // Opening a pipe without a writer would wait for ever.
    if (kind == NAMED_PIPE && mkfifo(sandbox::path("/dev/batt").c_str(), 0600) != 0)
        return "mkfifo failed";
    const std::string outside = kind == OUTSIDE_LINK ? link_out_of_root() : "";
    if (kind == OUTSIDE_LINK && outside.empty())
        return "no link out of the root";
    for (int i = 0; i < 8; ++i) {
        if (std::string("Empty") != battery_charge_label())
            return "unusable device did not read as Empty";
    }
    sandbox::remove_tree("/dev/batt");
    if (!outside.empty())
        unlink(outside.c_str());
    sandbox::write_battery(800);
    if (std::string("Empty") != battery_charge_label())
        return "the device was opened again";
    return "";
}

TEST(BatteryDevice, UnusableDeviceReadsEmptyAndIsOpenedOnce)
{
    struct Case {
        const char *name;
        DeviceKind kind;
    };
    // description, what ROOT/dev/batt is at the first query
    const Case cases[] = {
        {"missing", NO_DEVICE},
        {"directory", DIRECTORY},
        {"link to a device", DEVICE_LINK},
        {"named pipe", NAMED_PIPE},
        {"link to a file outside the root", OUTSIDE_LINK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_IN_FRESH_PROCESS({
            // Ends the child rather than the run if it blocks opening the pipe.
            sandbox::hang_guard(10);
            const std::string fault = check_unusable_device_opened_once(c.kind);
            if (!fault.empty())
                sandbox::child_fails(fault.c_str());
        });
    }
}

} // namespace
