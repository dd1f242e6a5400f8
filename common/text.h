// Conversions at the edges that are 8-bit by definition (the mail log, libcurl's UTF-8 strings).
#pragma once

#include <string>

namespace kestrova {

std::string Utf8FromWide(const std::wstring& text);
std::wstring WideFromUtf8(const std::string& text);
// The system's ANSI code page, as the mail log writes its lines and the C++ library its messages.
std::string AnsiFromWide(const std::wstring& text);
std::wstring WideFromAnsi(const std::string& text);
// The full path of the running program's file.
std::wstring OwnProgramPath();
// The name of the running program's file without folder and extension ("KestrovaPopupDlg").
std::wstring ProgramBaseName();
// In lower case, for comparing the names, addresses and codes that ignore case: every letter of wide
// text, the ASCII letters of 8-bit text (UTF-8's other bytes stay as they are).
std::wstring Lower(std::wstring text);
std::string Lower(std::string text);

}  // namespace kestrova
