/*
 * Turns a text into one CSV cell. All three functions end in WriteCsvText, which checks no bounds
 * and relies on the room its caller made.
 */
#include "csv_text.h"

#include <cstring>

namespace vt {

char* WriteCsvText(char* at, const std::string& text)
{
    const bool formula = !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@');
    const bool quoted = text.find_first_of(",\"\r\n") != std::string::npos;
    if (quoted)
        *at++ = '"';
    // The apostrophe goes inside the quotes: =1,2 is written as "'=1,2".
    if (formula)
        *at++ = '\'';
    if (!quoted) {
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }
    for (char c : text) {
        if (c == '"')
            *at++ = '"';
        *at++ = c;
    }
    *at++ = '"';
    return at;
}

void AppendCsvText(std::string& out, const std::string& text)
{
    const size_t start = out.size();
    // Makes room for the worst case first, then cuts the string back to the end that was really
    // written.
    out.resize(start + CsvTextMostChars(text.size()));
    out.resize(static_cast<size_t>(WriteCsvText(out.data() + start, text) - out.data()));
}

std::string CsvText(const std::string& text)
{
    std::string out;
    AppendCsvText(out, text);
    return out;
}

}  // namespace vt
