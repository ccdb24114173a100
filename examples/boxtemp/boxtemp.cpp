// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// boxtemp: the box's temperature as a bar across the front panel, one column
// a degree from 0 to 100 degrees Celsius, read again every 5 seconds:
//   boxtemp [FILE]
// FILE holds the temperature in thousandths of a degree, as the kernel's
// thermal zones give it: /sys/class/thermal/thermal_zone0/temp unless
// another is named. A temperature that cannot be read shows an empty bar.
#include <vesk-panel/panel.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

static const char thermal_zone[] = "/sys/class/thermal/thermal_zone0/temp";

// The bar: its first column is 0 degrees, and 100 degrees fill it.
enum { BAR_LEFT = 10, BAR_TOP = 26, BAR_BOTTOM = 37, FULL_SCALE = 100 };

// The temperature in whole degrees, within the scale; 0 when there is none.
static int read_degrees(const char *source)
{
    char text[32];
    const int fd = open(source, O_RDONLY);
    if (fd < 0)
        return 0;
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0)
        return 0;
    text[length] = '\0';
    const long degrees = strtol(text, nullptr, 10) / 1000;
    if (degrees < 0)
        return 0;
    return degrees > FULL_SCALE ? FULL_SCALE : static_cast<int>(degrees);
}

static void fill(int left, int top, int right, int bottom, unsigned char *frame)
{
    for (int y = top; y <= bottom; y++)
        for (int x = left; x <= right; x++)
            putpixel(x, y, PIXEL_SET, frame);
}

static void draw_thermometer(int degrees, unsigned char *frame)
{
    // The outline, one pixel clear of the bar all round.
    fill(8, 24, 111, 24, frame);
    fill(8, 39, 111, 39, frame);
    fill(8, 24, 8, 39, frame);
    fill(111, 24, 111, 39, frame);
    // A tick under the first column of every ten degrees.
    for (int tens = 0; tens < FULL_SCALE; tens += 10)
        fill(BAR_LEFT + tens, 41, BAR_LEFT + tens, 43, frame);
    if (degrees > 0)
        fill(BAR_LEFT, BAR_TOP, BAR_LEFT + degrees - 1, BAR_BOTTOM, frame);
}

int main(int argc, char **argv)
{
    const char *source = argc > 1 ? argv[1] : thermal_zone;
    init();
    for (;;) {
        screen_t frame = {};
        draw_thermometer(read_degrees(source), frame);
        draw_screen(frame);
        sleep(5);
    }
}
