/*
 * Checks escapeLogText and logTextNeedsEscaping against one table of cases. Each case gives an
 * input, the exact text expected in a log record and whether line feeds are kept. The second
 * function is held to agree with the first: it must report that escaping is needed exactly when
 * the escaped form differs from the input, so the two cannot drift apart.
 */
#include "foundation/LogText.h"

#include <gtest/gtest.h>

using namespace Tarvoline::Zelk;
using namespace std::string_literals;

// Hostile texts as they stand in a log record: nothing of them can start a line, move the
// cursor or colour a terminal, and what is valid text stays readable. The program's own
// multi-line messages (keep) keep their line feeds; everything else in them is still escaped.
TEST(LogTextTest, ControlsAndInvalidBytesAreEscaped)
{
    // One row of the table. name labels a failure through SCOPED_TRACE, and logged is the exact
    // output expected from escapeLogText. keep defaults to false, so only the rows that end in
    // true test the mode that keeps line feeds.
    struct Case {
        const char* name;
        std::string text;
        std::string logged;
        bool keep = false;
    } cases[] = {
        {"plain", "uri=net-x://signin", "uri=net-x://signin"},
        {"empty", "", ""},
        {"forged record", "x/y\n[2001-01-01 00:00:00 +00:00] [error] FORGED",
         "x/y\\n[2001-01-01 00:00:00 +00:00] [error] FORGED"},
        {"carriage return", "ok\rFORGED", "ok\\rFORGED"},
        {"crlf inside", "a\r\nb", "a\\r\\nb"},
        {"tab", "a\tb", "a\\tb"},
        {"escape sequence", "\x1b[2J\x1b[31mred\x1b]0;title\x07", "\\x1B[2J\\x1B[31mred\\x1B]0;title\\x07"},
        {"nul", "a\0b"s, "a\\x00b"},
        {"del",
         "a\x7f"
         "b",
         "a\\x7Fb"},
        {"other C0", "\x01\x08\x0b\x0c\x1f", "\\x01\\x08\\x0B\\x0C\\x1F"},
        {"utf-8 kept",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac \xe6\x97\xa5 \xf0\x9f\x8e\xb9",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac \xe6\x97\xa5 \xf0\x9f\x8e\xb9"},
        {"no-break space kept",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
        {"C1 control (CSI)",
         "a\xc2\x9b"
         "2J",
         "a\\xC2\\x9B2J"},
        {"raw 8-bit CSI",
         "a\x9b"
         "2J",
         "a\\x9B2J"},
        {"stray continuation", "a\x80z", "a\\x80z"},
        {"cut sequence", "a\xe2\x82", "a\\xE2\\x82"},
        {"cut sequence before text", "\xe2\x82z", "\\xE2\\x82z"},
        {"overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
        {"overlong three bytes", "\xe0\x80\xaf", "\\xE0\\x80\\xAF"},
        {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"latin-1 byte", "caf\xe9", "caf\\xE9"},
        {"backslash unchanged", "C:\\path\\n", "C:\\path\\n"},
        {"trailing line break dropped", "Waiting for debugger attachment\n", "Waiting for debugger attachment"},
        {"trailing crlf dropped", "Header IN: Date: x\r\n", "Header IN: Date: x"},
        {"only line breaks", "\n\r\n", ""},
        {"inner and trailing", "a\nb\n", "a\\nb"},
        {"keep: json", "settings:\n{\n  \"a\": 1\n}", "settings:\n{\n  \"a\": 1\n}", true},
        {"keep: carriage return", "a\r\nb", "a\\r\nb", true},
        {"keep: escape", "a\n\x1b[31m", "a\n\\x1B[31m", true},
        {"keep: trailing dropped", "a\nb\n", "a\nb", true},
    };
    // Every row is run through both functions, and the expected flag is derived rather than
    // written. For example, the plain row has logged equal to text, so no escaping is expected,
    // while the tab row differs and must report true.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected forms use upper-case hex as \xNN and escape each invalid byte on its own,
        // as the cut and overlong rows show, while a backslash already in the text passes
        // unchanged.
        EXPECT_EQ(escapeLogText(c.text, c.keep), c.logged);
        EXPECT_EQ(logTextNeedsEscaping(c.text, c.keep), c.logged != c.text);
    }
}
