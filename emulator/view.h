// The panel drawn with terminal characters.
#pragma once

#include "driver.h"

#include <string>
#include <vector>

namespace emu {

// Two pixel rows per character (upper and lower half blocks): 120 x 32.
std::vector<std::string> half_blocks(const Frame &frame);
// Eight pixels per character (braille dots, 2 x 4): 60 x 16.
std::vector<std::string> braille(const Frame &frame);
// What the panel shows, in the widest form that fits the given terminal
// size, framed by a border.
std::vector<std::string> panel_view(const PanelState &panel, int columns, int lines);

}  // namespace emu
