#include "tray/server/TrayJsonOut.h"

#include <cstring>

namespace {

// The writers' escape of a byte: 0 (none), 'u' (\u00XX) or the letter after the backslash.
char EscapeOf(unsigned char c)
{
    switch (c) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '\b':
        return 'b';
    case '\f':
        return 'f';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '\t':
        return 't';
    default:
        return c < 0x20 ? 'u' : 0;
    }
}

}  // namespace

std::size_t JsonEscapedLength(const char* text, std::size_t length)
{
    std::size_t escaped = length;
    for (std::size_t i = 0; i < length; ++i) {
        const char e = EscapeOf(static_cast<unsigned char>(text[i]));
        escaped += e == 0 ? 0 : e == 'u' ? 5 : 1;
    }
    return escaped;
}

void WrapAsJsonString(std::string& text, const std::string& before, const std::string& after)
{
    static const char HEX[] = "0123456789ABCDEF";
    const std::size_t length = text.size();
    const std::size_t escaped = JsonEscapedLength(text.data(), length);
    text.resize(before.size() + escaped + after.size());
    char* data = &text[0];
    // From the end: each byte's place lies at or after its own, so no unread byte is written over.
    std::size_t to = before.size() + escaped;
    for (std::size_t from = length; from-- > 0;) {
        const unsigned char c = static_cast<unsigned char>(data[from]);
        const char e = EscapeOf(c);
        if (e == 0) {
            data[--to] = static_cast<char>(c);
        } else if (e == 'u') {
            data[--to] = HEX[c & 15];
            data[--to] = HEX[c >> 4];
            data[--to] = '0';
            data[--to] = '0';
            data[--to] = 'u';
            data[--to] = '\\';
        } else {
            data[--to] = e;
            data[--to] = '\\';
        }
    }
    std::memcpy(data, before.data(), before.size());
    std::memcpy(data + before.size() + escaped, after.data(), after.size());
}
