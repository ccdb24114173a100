// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// The front-panel LCD: 120 x 64 pixels, monochrome, on a KS0713 controller.
//
// The layers, from the hardware up:
//   device node  "/dev/vesk/lcd0", opened O_RDWR into lcd_fd by init()
//   requests     ioctl LCD_REQ_CLEAR (no argument), LCD_REQ_MODE (int *),
//                LCD_REQ_PIXEL (lcd_pixel *); a negative result is a failure
//   frame write  in LCD_MODE_BIN one write of 960 bytes replaces the picture;
//                in LCD_MODE_TEXT written bytes show as characters
//   frame        screen_t in memory: 8 pages of 8 rows, 120 bytes per page,
//                one byte per column, bit 0 the top row of its page
//   pixel        putpixel() clears, sets or toggles one bit of a frame
//
// A program of one's own includes this header as <vesk-panel/panel.h> and
// links libvesk-panel.a (pkg-config vesk-panel, or the CMake package
// vesk-panel and its target vesk-panel::panel); it is C++ (C++11 or later)
// and, linked with -static-libgcc, needs the C library alone at run time:
//     screen_t frame = {};
//     init();                              // open, clear, LCD_MODE_BIN
//     putpixel(60, 32, PIXEL_SET, frame);  // into the frame in memory
//     draw_screen(frame);                  // the whole frame to the panel
// docs/WRITING-PROGRAMS.md shows the rest, and panel-emu runs such a program
// on an emulated panel.
//
// In the library's sources every system call on the panel lives in
// device.cpp; everything that knows the frame layout lives in frame.cpp.
#ifndef PANEL_PANEL_H
#define PANEL_PANEL_H

// A C compiler would stumble over the first C++ line with a message that
// names neither the header nor the language: it gets this line alone.
#ifndef __cplusplus
#error "<vesk-panel/panel.h> is C++ (C++11 or later): build the program with a C++ compiler, c++ or g++"
#else

enum {
    PANEL_WIDTH = 120,
    PANEL_HEIGHT = 64,
    PANEL_PAGE_ROWS = 8,
    PANEL_FRAME_BYTES = PANEL_WIDTH * PANEL_HEIGHT / PANEL_PAGE_ROWS,  // 960
};

// One whole frame. Functions take it as a pointer to its first byte.
typedef unsigned char screen_t[PANEL_FRAME_BYTES];

// Driver requests, sent with ioctl on the panel descriptor.
const unsigned long LCD_REQ_CLEAR = 0x19;   // no argument: blank the panel
const unsigned long LCD_REQ_MODE = 0x1015;  // int *: LCD_MODE_TEXT or LCD_MODE_BIN
const unsigned long LCD_REQ_PIXEL = 0x16;   // lcd_pixel *: change one pixel now

// Panel modes, the int that goes with LCD_REQ_MODE.
const int LCD_MODE_TEXT = 0;  // the panel shows the characters written to it
const int LCD_MODE_BIN = 1;   // the panel shows the frames written to it

// The driver's pixel record: three bytes, no padding.
struct lcd_pixel {
    unsigned char x;  // column, 0 to 119
    unsigned char y;  // row, 0 to 63
    unsigned char v;  // 0 clear, 1 set, 2 toggle
};
static_assert(sizeof(lcd_pixel) == 3, "the driver reads exactly three bytes");

// Operation codes for putpixel's col.
enum {
    PIXEL_CLEAR = 0,
    PIXEL_SET = 1,
    PIXEL_TOGGLE = 2,
};

// The open panel, process-wide; -1 until init() has opened it.
extern int lcd_fd;

// Opens the panel into lcd_fd, clears it and switches it to LCD_MODE_BIN.
// Any failure is reported on standard error and ends the process with 1.
void init();

// Sends LCD_REQ_CLEAR on lcd_fd; a refusal ends the process with status 1.
void clr();

// Writes the 960 bytes of frame s to lcd_fd in one call. The result is not
// examined: the next frame replaces a lost one anyway.
void draw_screen(unsigned char *s);

// The same on the descriptor given, whatever lcd_fd holds.
void draw_screen(int lcd_fd, unsigned char *s);

// Applies operation col to pixel (x, y) of frame s. A point off the panel,
// or a code other than 0, 1 and 2, leaves the frame as it is.
void putpixel(int x, int y, char col, unsigned char *s);

#endif  // __cplusplus
#endif
