// The SoC register window, the CPU clock and the second core.
#include "device/hw.h"

#include <stdio.h>

#include "platform/platform.h"

namespace {

RegisterWindow window;

// Stands in for the block when the device cannot be mapped, so that the
// launcher behaves the same without ever touching device memory.
uint16_t privateBlock[REGISTER_BLOCK_SIZE / 2];

const uint32_t PLL_PRE_DIVIDER_FIELD = 1 << 2; // pre-divider 3, stored less 2
const uint32_t PLL_MAIN_DIVIDER_OFFSET = 8;
const int STARTUP_CLOCK_MHZ = 150;

} // namespace

void hw_map_registers(void)
{
    if (window.mapped)
        return;
    window.mapped = 1;
    window.regs = platform_map_registers();
    if (window.regs)
        return;
    window.isPrivate = 1;
    privateBlock[REG_GPIO_H_OUT / 2] = GPIO_SCREEN_LIT;
    privateBlock[REG_GPIO_H_LEVEL / 2] = GPIO_SCREEN_LIT;
    window.regs = privateBlock;
}

const RegisterWindow *hw_register_window(void)
{
    return &window;
}

uint16_t hw_read_register(uint32_t offset)
{
    hw_map_registers();
    return window.regs[offset / 2];
}

void hw_write_register(uint32_t offset, uint16_t value)
{
    hw_map_registers();
    window.regs[offset / 2] = value;
    // The console wires the blanking output to its level pin; stand-ins copy it.
    if (offset == REG_GPIO_H_OUT && (window.isPrivate || platform_mirrors_gpio())) {
        uint16_t level = window.regs[REG_GPIO_H_LEVEL / 2];
        window.regs[REG_GPIO_H_LEVEL / 2] =
            (uint16_t)((level & ~GPIO_SCREEN_LIT) | (value & GPIO_SCREEN_LIT));
    }
    platform_register_stored(offset, value);
}

void hw_set_cpu_clock(int mhz)
{
    hw_map_registers();
    printf("Setting 920t clock to %i Mhz...\n", mhz);
    // NOTE: the divider field holds 8 to 263; anything else would program an
    // arbitrary PLL value.
    int clamped = mhz < CPU_CLOCK_MIN_MHZ   ? CPU_CLOCK_MIN_MHZ
                  : mhz > CPU_CLOCK_MAX_MHZ ? CPU_CLOCK_MAX_MHZ
                                            : mhz;
    uint32_t divider = (uint32_t)clamped * 3000000u / CPU_PLL_INPUT_HZ;
    uint32_t value = ((divider - PLL_MAIN_DIVIDER_OFFSET) & 0xFF) << 8 | PLL_PRE_DIVIDER_FIELD;
    hw_write_register(REG_CPU_PLL_SET, (uint16_t)value);
}

void hw_halt_second_core(void)
{
    hw_write_register(REG_940_IRQ_ENABLE, IRQ_940_NONE);
    hw_write_register(REG_940_IRQ_PENDING, IRQ_940_ALL);
    hw_write_register(REG_940_CONTROL,
                      (uint16_t)(hw_read_register(REG_940_CONTROL) | CONTROL_940_HOLD_IN_RESET));
    hw_write_register(REG_CLOCK_ENABLE,
                      (uint16_t)(hw_read_register(REG_CLOCK_ENABLE) & ~CLOCK_ENABLE_940));
}

void hw_startup(void)
{
    hw_set_cpu_clock(STARTUP_CLOCK_MHZ);
    hw_halt_second_core();
}
