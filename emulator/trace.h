// One line per request, for people and for comparing runs:
//   <seconds since start> <what> <details> = <result> [<errno name>]
#pragma once

#include "driver.h"

#include <string>

namespace emu {

std::string request_name(unsigned long request);
std::string format_event(const Event &event);

}  // namespace emu
