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

}  // namespace kestrova
