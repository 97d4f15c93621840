#pragma once

#include <string>
#include <string_view>

namespace Tarvoline::Zelk {

// Text from outside the program (URIs, host names and versions, client identities, titles,
// process names, the backend's answers) reaches the logs inside messages; a control character
// in it could start a line that reads as a record of its own, or drive the terminal a log is
// shown on. Every logger of the suite (makeLogger) writes each message as this gives it:
// - line breaks at the very end are dropped (the record ends there anyway);
// - "\n", "\r" and tab become the two characters \n, \r and \t; every other C0 control, DEL,
//   a C1 control (U+0080 to U+009F) and every byte that is not part of valid UTF-8 become \xNN
//   (upper-case hexadecimal, one per byte);
// - valid UTF-8 and every other printable character stay as they are. A backslash is not
//   doubled: the form is for readers, and a forged "\n" is only two characters on one line.
// With keepLineBreaks, "\n" inside the text stays a line break (the program's own multi-line
// messages, see KeepLogLineBreaks); everything else is escaped as above.
std::string escapeLogText(std::string_view text, bool keepLineBreaks = false);

// False when escapeLogText gives the text back unchanged: the common case costs no copy.
bool logTextNeedsEscaping(std::string_view text, bool keepLineBreaks = false);

}  // namespace Tarvoline::Zelk
