// Tokenize, Unescape and EncodeUtf8: a small scanner over quotes and backslashes, and the escape decoder.
#include "core/text/Tokenize.h"

#include <cstdlib>

namespace nxCore {

namespace {

bool IsDelimiter(const char* delimiters, char c) {
    for (; *delimiters; ++delimiters)
        if (*delimiters == c)
            return true;
    return false;
}

void SplitIntoCharacters(const String& source, StringArray& tokens) {
    const int length = source.GetLength();
    for (int i = 0; i < length; ++i)
        tokens.Add(String(source.GetAt(i)));
}

// The characters of `source` from `start`, at most `count` of them and none past the end (nor past a NUL),
// read as a hexadecimal number the way strtol does.
long ReadHex(const String& source, int start, int count) {
    char digits[5] = {};
    for (int i = 0; i < count; ++i)
        digits[i] = source.GetAt(start + i);
    return std::strtol(digits, nullptr, 16);
}

} // namespace

void Tokenize(const String& source, StringArray& tokens, const char* delimiters) {
    tokens.SetSize(0);
    if (!delimiters || !*delimiters) {
        SplitIntoCharacters(source, tokens);
        return;
    }

    const int length = source.GetLength();
    String token;
    bool escapePending = false;
    char openQuote = '\0'; // the quote character of the run we are inside, or NUL outside quotes
    for (int i = 0; i < length; ++i) {
        const char c = source.GetAt(i);
        if (escapePending) {
            token.Append('\\').Append(c);
            escapePending = false;
        } else if (c == '\\') {
            escapePending = true;
        } else if (openQuote) {
            token.Append(c);
            if (c == openQuote)
                openQuote = '\0';
        } else if (c == '"' || c == '\'') {
            token.Append(c);
            openQuote = c;
        } else if (IsDelimiter(delimiters, c)) {
            if (token.GetLength() > 0)
                tokens.Add(token);
            token.Empty();
        } else {
            token.Append(c);
        }
    }
    if (token.GetLength() > 0)
        tokens.Add(token);
}

String Unescape(const String& source) {
    String result;
    const int length = source.GetLength();
    int i = 0;
    while (i < length) {
        const char c = source.GetAt(i);
        if (c != '\\') {
            result.Append(c);
            ++i;
            continue;
        }
        if (i == length - 1)
            break; // a lone backslash at the end is dropped
        const char escaped = source.GetAt(i + 1);
        switch (escaped) {
        case 'n':
            result.Append('\n');
            i += 2;
            break;
        case 't':
            result.Append('\t');
            i += 2;
            break;
        case 'r':
            result.Append('\r');
            i += 2;
            break;
        case '_':
            result.Append(' ');
            i += 2;
            break;
        case 'x':
            if (i + 3 >= length)
                return result; // an incomplete \x at the end vanishes with the rest of the text
            result.Append(static_cast<char>(ReadHex(source, i + 2, 2) & 0xFF));
            i += 4;
            break;
        case 'u':
            result.Append(EncodeUtf8(static_cast<uint16_t>(ReadHex(source, i + 2, 4) & 0xFFFF)));
            i += 6;
            break;
        default:
            result.Append(escaped);
            i += 2;
            break;
        }
    }
    return result;
}

String EncodeUtf8(uint16_t code) {
    String result;
    if (code < 0x80) {
        result.Append(static_cast<char>(code));
    } else if (code < 0x800) {
        result.Append(static_cast<char>(0xC0 | (code >> 6)));
        result.Append(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        result.Append(static_cast<char>(0xE0 | (code >> 12)));
        result.Append(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        result.Append(static_cast<char>(0x80 | (code & 0x3F)));
    }
    return result;
}

} // namespace nxCore
