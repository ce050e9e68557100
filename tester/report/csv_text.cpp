#include "csv_text.h"

#include <string_view>

namespace vt {

void AppendCsvText(std::string& out, const std::string& text)
{
    const bool formula = !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@');
    const bool quoted = text.find_first_of(",\"\r\n") != std::string::npos;
    if (!formula && !quoted) {
        out += text;
        return;
    }
    if (quoted)
        out += '"';
    if (formula)
        out += '\'';
    for (char c : text)
        out += c == '"' && quoted ? std::string_view("\"\"") : std::string_view(&c, 1);
    if (quoted)
        out += '"';
}

std::string CsvText(const std::string& text)
{
    std::string out;
    AppendCsvText(out, text);
    return out;
}

}  // namespace vt
