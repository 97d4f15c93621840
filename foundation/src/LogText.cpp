#include "foundation/LogText.h"

namespace Tarvoline::Zelk {

namespace {

unsigned char byteAt(std::string_view text, size_t i) { return static_cast<unsigned char>(text[i]); }

// The length (2 to 4) of the well-formed UTF-8 sequence at i that encodes no C1 control; 0 when
// there is none (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
size_t printableSequenceAt(std::string_view text, size_t i)
{
    const unsigned char lead = byteAt(text, i);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead == 0xC2) {
        length = 2;
        low = 0xA0;  // U+0080 to U+009F are the C1 controls
    } else if (lead >= 0xC3 && lead <= 0xDF) {
        length = 2;
    } else if (lead == 0xE0) {
        length = 3;
        low = 0xA0;
    } else if (lead == 0xED) {
        length = 3;
        high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        length = 3;
    } else if (lead == 0xF0) {
        length = 4;
        low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        length = 4;
    } else if (lead == 0xF4) {
        length = 4;
        high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size() || byteAt(text, i + 1) < low || byteAt(text, i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k) {
        if (byteAt(text, i + k) < 0x80 || byteAt(text, i + k) > 0xBF)
            return 0;
    }
    return length;
}

void appendEscaped(std::string& out, unsigned char byte)
{
    static const char digits[] = "0123456789ABCDEF";
    switch (byte) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
}

// One pass for both operations: without out it stops at the first change and says whether
// there is one.
bool escape(std::string_view text, bool keepLineBreaks, std::string* out)
{
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r'))
        --end;
    bool changed = end != text.size();
    if (changed && !out)
        return true;
    text = text.substr(0, end);
    size_t run = 0;  // where the bytes kept since the last escape begin
    for (size_t i = 0; i < text.size();) {
        const unsigned char byte = byteAt(text, i);
        size_t keep = 0;
        if ((byte >= 0x20 && byte < 0x7F) || (byte == '\n' && keepLineBreaks))
            keep = 1;
        else if (byte >= 0x80)
            keep = printableSequenceAt(text, i);
        if (keep > 0) {
            i += keep;
            continue;
        }
        if (!out)
            return true;
        out->append(text.data() + run, i - run);
        appendEscaped(*out, byte);
        changed = true;
        run = ++i;
    }
    if (out)
        out->append(text.data() + run, text.size() - run);
    return changed;
}

}  // namespace

std::string escapeLogText(std::string_view text, bool keepLineBreaks)
{
    std::string out;
    out.reserve(text.size() + 16);
    escape(text, keepLineBreaks, &out);
    return out;
}

bool logTextNeedsEscaping(std::string_view text, bool keepLineBreaks) { return escape(text, keepLineBreaks, nullptr); }

}  // namespace Tarvoline::Zelk
