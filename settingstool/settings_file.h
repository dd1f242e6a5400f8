// The settings made once and handed on: "KestrovaSettings /export FILE [/secrets]" writes the mail,
// sign-in and proxy settings of a desktop that works (the values the values' definition marks
// exported) into a file, and "KestrovaSettings /import FILE" stores them on another. The file is
// text, UTF-8, CR LF:
//
//     Kestrova Fax settings 1
//     server_address=smtp.office365.com
//     oauth_scope=https://outlook.office365.com/.default
//     mail_api_url
//
// the first line names the form and its version; then one value a line, its text after "=" with
// "\\", "\r", "\n", "\t" and "\xHH" for a backslash, the line ends, a tab and the other control
// characters; a name alone is a value the desktop does not have (import removes it); lines that
// begin with "#" and empty lines say nothing. A secret is in the file only when asked for with
// /secrets; the refresh token never is.
#pragma once

#include "settings.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {

inline constexpr const char* kSettingsFileHeader = "Kestrova Fax settings";
inline constexpr int kSettingsFileVersion = 1;

struct ExportedSettings {
    std::string text;                  // the file's bytes
    std::vector<std::wstring> values;  // the names written, in the table's order
    // Values left out although exported: a secret without /secrets is never among them, but a
    // value that repeats one of the desktop's secrets (a proxy address with its password in it) is.
    std::vector<std::wstring> withheld;
    bool userSignIn = false;  // the settings sign in as a user, with a refresh token of this desktop's
};

// The exported values as read: a secret only when withSecrets.
ExportedSettings ExportSettings(const SettingReader& read, bool withSecrets);

// What a file says: each value with its text, or none for a value to be removed; or, for a file
// that is not one of ours or holds a line this version does not know, the line's number and why.
struct ImportedSettings {
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> values;
    size_t badLine = 0;  // 0: the file was read whole
    std::wstring problem;
};
ImportedSettings ReadSettingsFile(const std::string& bytes);

// What storing them changes beside them: a stored client secret or refresh token that the file does
// not bring stays only while the token address and client ID it belongs to stay; otherwise it is
// stored empty, as the window does when the provider changes. The whole list to write, in order.
std::vector<std::pair<std::wstring, std::optional<std::wstring>>> ImportChanges(const ImportedSettings& file,
                                                                                 const SettingReader& read);

// Whether the values as stored now sign in as a user (OAuth with a refresh token to come from a
// sign-in on this desktop), as the window reads them.
bool SignsInAsUser(const SettingReader& read);

// The command-line forms, on the console they were started from; 0 when done, 1 otherwise.
int RunExportFromConsole(const std::wstring& path, bool withSecrets);
int RunImportFromConsole(const std::wstring& path);

}  // namespace kestrova
