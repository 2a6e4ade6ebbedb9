// Display timing, the screen-blanking line and the prescaler file.
#include "device/hw.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/platform.h"

int lcdPrescaler = 0;

namespace {

const char PRESCALER_FILE[] = "/usr/gp2x/lcd.cfg";
const int DISPLAY_CLOCK_BASE = 0x89;

} // namespace

void hw_set_lcd_prescaler(int prescaler)
{
    // Only the low 8 bits reach the register, so negative values wrap too.
    uint32_t high = ((uint32_t)prescaler + DISPLAY_CLOCK_BASE) & 0xFF;
    hw_write_register(REG_DISPLAY_CLOCK_SET, (uint16_t)(high << 8));
}

void hw_toggle_screen_blank(void)
{
    hw_write_register(REG_GPIO_H_OUT,
                      (uint16_t)(hw_read_register(REG_GPIO_H_OUT) ^ GPIO_SCREEN_LIT));
}

int hw_screen_is_blanked(void)
{
    return (hw_read_register(REG_GPIO_H_LEVEL) & GPIO_SCREEN_LIT) ? 0 : 1;
}

void hw_load_lcd_prescaler(void)
{
    int fd = platform_open_console_file(PRESCALER_FILE, O_RDONLY);
    if (fd < 0)
        return;
    FILE *file = fdopen(fd, "r");
    if (!file) {
        close(fd);
        return;
    }
    // At most three characters: the file holds a small number.
    char text[4];
    if (fgets(text, sizeof text, file))
        lcdPrescaler = (int)strtol(text, NULL, 10);
    fclose(file);
}

void hw_save_lcd_prescaler(void)
{
    char text[12];
    sprintf(text, "%i", lcdPrescaler);
    int fd = platform_open_console_file(PRESCALER_FILE, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0)
        return;
    if (write(fd, text, strlen(text)) < 0) {
        // Nothing to report: the prescaler stays in effect until the launcher ends.
    }
    close(fd);
}
