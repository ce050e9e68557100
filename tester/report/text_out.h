// Where a text output goes as it is made: a file, or a string.
#pragma once

#include <string>
#include <string_view>

namespace vt {

class TextOut {
public:
    virtual ~TextOut() = default;
    virtual void write(std::string_view text) = 0;
};

class StringOut : public TextOut {
public:
    void write(std::string_view text) override { this->text.append(text); }
    std::string text;
};

}  // namespace vt
