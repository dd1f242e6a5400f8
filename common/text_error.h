// An error that carries the text a person is to read, for code that has no windows of its own (the
// address book raises its file errors this way). The dialog frame shows the text of any such error
// that a handler leaves uncaught.
#pragma once

#include <string>
#include <utility>

namespace kestrova {

class TextError {
public:
    explicit TextError(std::wstring text) : text_(std::move(text)) {}
    virtual ~TextError() = default;

    const std::wstring& Text() const { return text_; }

private:
    std::wstring text_;
};

}  // namespace kestrova
