// The forms installation_dir may take, for the programs that run the service program from it or
// delete in its print folder with an administrator's rights: only a full path counts, never one
// resolved against the current folder or drive.
#pragma once

#include <string>
#include <vector>

namespace kestrova::test {

struct InstallationDirForm {
    const char* what;
    std::wstring dir;
    bool fullPath;
};

// Every form, around `full`, a folder's full path, and `current`, the current folder without a
// trailing backslash ("C:" for a drive's root): the drive-relative and the rooted forms name the
// Fax folder in the current folder.
inline std::vector<InstallationDirForm> InstallationDirForms(const std::wstring& full, const std::wstring& current) {
    return {
        {"empty", L"", false},
        {"relative", L"Fax", false},
        {"the current folder", L".", false},
        {"drive-relative", current.substr(0, 2) + L"Fax", false},
        {"rooted, without a drive", current.substr(2) + L"\\Fax", false},
        {"absolute", full, true},
        {"UNC", L"\\\\faxserver\\kestrova", true},
        // Characters no path holds: a quote would end the quoted program path and start another.
        {"a quote", full + L"\\other.exe\" \"", false},
        {"<", full + L"<", false},
        {">", full + L">", false},
        {"|", full + L"|x", false},
        {"?", full + L"?", false},
        {"*", full + L"\\*", false},
        {"a control character", full + L"\tx", false},
        {"a colon after the drive", full + L":stream", false},
        {"a colon in a UNC path", L"\\\\faxserver\\kestrova:x", false},
        {"the device namespace", L"\\\\.\\pipe\\kestrova", false},
        {"the long-path prefix", L"\\\\?\\" + full, false},
    };
}

}  // namespace kestrova::test
