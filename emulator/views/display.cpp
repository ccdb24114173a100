// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
#include "display.h"

#include "terminal.h"

namespace emu {

namespace {

class TerminalDisplay : public Display {
public:
    TerminalDisplay(std::FILE *out, Charset charset) : view_(out), charset_(charset) {}

    void show(const Frame &picture, const Status &status) override
    {
        const TerminalSize size = view_.size();
        Status told = status;
        if (charset_ == Charset::ascii)
            told.note = "ASCII, locale not UTF-8";
        // Said first, so that it shows however narrow the terminal is.
        if (size.columns < smallest_view_columns || size.lines - 1 < smallest_view_lines)
            told.warning = "view cut, needs " + std::to_string(smallest_view_columns) + " x " +
                           std::to_string(smallest_view_lines + 1);
        // The last line is the status line's.
        view_.draw(panel_view(picture, size.columns, size.lines - 1, charset_), status_line(told, size.columns));
    }
    bool closed() const override { return false; }
    int wake_fd() const override { return view_.wake_fd(); }

private:
    LiveView view_;
    Charset charset_;
};

}  // namespace

std::unique_ptr<Display> terminal_display(std::FILE *out, Charset charset)
{
    return std::make_unique<TerminalDisplay>(out, charset);
}

}  // namespace emu
