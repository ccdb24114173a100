// SPDX-FileCopyrightText: 2026 The vesk-panel authors
// SPDX-License-Identifier: MIT
// Names in messages: shown as they are when a terminal shows them as text,
// quoted with their control bytes as \xHH when it would obey them.
#include "names.h"

#include <gtest/gtest.h>

namespace {

TEST(Names, ANameIsQuotedOnlyWhenATerminalWouldObeyIt)
{
    const struct {
        std::string name, shown;
    } cases[] = {
        {"./mine", "./mine"},
        {"my clock.png", "my clock.png"},
        {"caf\xc3\xa9.png", "caf\xc3\xa9.png"},      // é, in UTF-8
        {"say \"hi\"\\", "say \"hi\"\\"},            // nothing to escape: as it is
        {"a\x1b[2Jb", "\"a\\x1b[2Jb\""},             // an escape sequence
        {"line\nfeed\r", "\"line\\x0afeed\\x0d\""},  // line ends
        {"del\x7f", "\"del\\x7f\""},                 // DEL
        {"csi\xc2\x9b[2J", "\"csi\\xc2\\x9b[2J\""},  // C1's CSI in UTF-8
        {"raw\x9b", "\"raw\\x9b\""},                 // a byte that is no UTF-8
        {"cut\xc3", "\"cut\\xc3\""},                 // a character cut short
        {"long\xc0\xaf", "\"long\\xc0\\xaf\""},      // '/' in too many bytes
        {"\x1b\"q\"\\", "\"\\x1b\\\"q\\\"\\\\\""},   // quoted: '"' and '\' escaped too
    };
    for (const auto &c : cases)
        EXPECT_EQ(emu::shown_name(c.name), c.shown) << c.shown;
}

TEST(Names, AMessageKeepsEverythingButItsControlBytes)
{
    EXPECT_EQ(emu::printable("panel-emu: ./a\x1b]0;x\a: not found \"here\"\\"),
              "panel-emu: ./a\\x1b]0;x\\x07: not found \"here\"\\");
    EXPECT_EQ(emu::printable("caf\xc3\xa9"), "caf\xc3\xa9");
}

}  // namespace
