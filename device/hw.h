// Device control: the SoC register window, the CPU clock, the second core,
// the display timing, the screen-blanking line and the prescaler file.
#ifndef LAUNCHER_HW_H
#define LAUNCHER_HW_H

#include <stdint.h>

// Byte offsets into the register block.
enum RegisterOffset {
    REG_CLOCK_ENABLE = 0x0904,
    REG_CPU_PLL_SET = 0x0910,
    REG_DISPLAY_CLOCK_SET = 0x0924,
    REG_GPIO_H_OUT = 0x106E,
    REG_GPIO_H_LEVEL = 0x118E,
    REG_940_IRQ_ENABLE = 0x3B42,
    REG_940_IRQ_PENDING = 0x3B46,
    REG_940_CONTROL = 0x3B48
};

enum {
    CPU_PLL_INPUT_HZ = 7372800,
    CPU_CLOCK_MIN_MHZ = 20,
    CPU_CLOCK_MAX_MHZ = 648,
    GPIO_SCREEN_LIT = 0x0004
};

// What halting the second core stores: no interrupt enabled, every pending
// one acknowledged, the core held in reset, and its clock bit cleared.
enum {
    IRQ_940_NONE = 0x0000,
    IRQ_940_ALL = 0xFFFF,
    CONTROL_940_HOLD_IN_RESET = 0x0080,
    CLOCK_ENABLE_940 = 0x0001
};

struct RegisterWindow {
    int mapped;              // 1 once hw_map_registers has run
    int isPrivate;           // the device could not be mapped
    volatile uint16_t *regs; // register at byte offset X is regs[X / 2]
};

// The LCD timing prescaler, loaded from and saved to the prescaler file.
extern int lcdPrescaler;

// --- Register window and CPU clock ---

void hw_map_registers(void);
// The window as it stands, for tests and diagnostics.
const RegisterWindow *hw_register_window(void);
uint16_t hw_read_register(uint32_t offset);
void hw_write_register(uint32_t offset, uint16_t value);

// Prints the clock line and programs the PLL; requests outside 20 to 648 MHz
// are clamped into that range.
void hw_set_cpu_clock(int mhz);
void hw_halt_second_core(void);
// 150 MHz, then the second core halted.
void hw_startup(void);

// --- Display timing and screen blanking ---

void hw_set_lcd_prescaler(int prescaler);
void hw_toggle_screen_blank(void);
int hw_screen_is_blanked(void);

// --- Prescaler file ---

void hw_load_lcd_prescaler(void);
void hw_save_lcd_prescaler(void);

#endif
