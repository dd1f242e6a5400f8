/*
 * Carries settings between desktops as escaped text, one value a line. Export reads each value
 * through a reader callback, builds the whole text in memory and then writes it to a file. Import
 * runs the other way: the file is parsed completely, the settings key is tested, the list of
 * changes is worked out, and only then is the first value stored, so a bad line stops the import
 * with nothing changed. Both directions follow the table of setting values, which decides what may
 * travel and what is secret. The two console commands report each outcome and return 0 or 1.
 */
#include "settings_file.h"

#include "console_output.h"
#include "handles.h"
#include "settings_form.h"
#include "settings_values.h"
#include "text.h"
#include "token_source.h"
#include "withhold_secrets.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <cstdio>

namespace kestrova {

using namespace setting;

namespace {

// Keeps a value on one line, since the reader splits the file at line feeds. The backslash is
// escaped too, or a stored "\n" typed as two characters would come back as a line feed. An "="
// needs no escape because the reader splits at the first one only.
std::string Escaped(const std::string& text) {
    std::string out;
    // Read as unsigned, so the bytes of a multi-byte UTF-8 character are 0x80 or more and pass
    // unchanged; as signed values they would fall below 0x20 and be escaped.
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            // Backslash, "x", two digits and the closing null: exactly five characters.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The inverse of Escaped, and strict: a lone backslash at the end, an unknown letter or a "\x"
// without two hex digits gives no value at all, not a guess. Either case of hex digit is taken.
std::optional<std::string> Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i >= text.size()) return std::nullopt;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'x': {
            // i stands on the "x", so both digits must lie at i + 1 and i + 2. For "\x1B" they
            // give 1 * 16 + 11 = 27, and i then moves onto the last digit.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default: return std::nullopt;
        }
    }
    return out;
}

bool IsUtf8(const std::string& text) {
    // Empty text is answered first, because MultiByteToWideChar treats a length of 0 as an error
    // and would make it look invalid.
    return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                               nullptr, 0) > 0;
}

// The window's label for a value, or the value's own name where the table has no label for it.
std::wstring LabelOf(const std::wstring& name) {
    const SettingValue* value = FindSettingValue(name.c_str());
    return value && value->label ? value->label : name;
}

}  // namespace

ExportedSettings ExportSettings(const SettingReader& read, bool withSecrets) {
    ExportedSettings exported;
    std::vector<std::string> secrets;
    const SettingValue* const end = kSettingValues + kSettingValueCount;
    // The secrets are gathered in a pass of their own, before a line is written, so that a value
    // standing earlier in the table than the secret it repeats is still caught. They are gathered
    // whether or not withSecrets is set.
    for (const SettingValue& value : std::vector<SettingValue>(kSettingValues, end)) {
        if (value.secret()) secrets.push_back(Utf8FromWide(read(value.name).value_or(L"")));
    }
    exported.text = std::string(kSettingsFileHeader) + " " + std::to_string(kSettingsFileVersion) + "\r\n";
    for (const SettingValue& value : std::vector<SettingValue>(kSettingValues, end)) {
        // Secrets that were not asked for are passed over silently; they do not count as withheld.
        if (!value.exported() || (value.secret() && !withSecrets)) continue;
        const std::optional<std::wstring> text = read(value.name);
        std::string line = Utf8FromWide(value.name);
        // A missing value becomes its name alone and an empty one "name=". Import deletes the
        // first and stores the second as empty text, so the difference has to survive in the file.
        if (text) line += "=" + Escaped(Utf8FromWide(*text));
        // A value that repeats a secret would carry it out in the open.
        if (!value.secret() && text && HoldsSecret(Utf8FromWide(*text), secrets)) {
            exported.withheld.push_back(value.name);
            continue;
        }
        exported.text += line + "\r\n";
        exported.values.push_back(value.name);
    }
    for (std::string& secret : secrets) SecureZeroMemory(secret.data(), secret.size());
    exported.userSignIn = SignsInAsUser(read);
    return exported;
}

// Reads line by line and stops at the first problem. The caller tells success from failure by
// badLine, which stays 0 only when each line was accepted.
ImportedSettings ReadSettingsFile(const std::string& bytes) {
    ImportedSettings file;
    auto fail = [&file](size_t line, std::wstring problem) {
        // The values read so far are dropped, so a refused file never yields part of its settings.
        file.values.clear();
        file.badLine = line;
        file.problem = std::move(problem);
        return file;
    };
    // An editor may have put a UTF-8 byte order mark in front; its three bytes are skipped, or the
    // header would not match.
    size_t at = bytes.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    // The first line is looked at even when there are no bytes, so an empty file fails the header
    // check and is not taken for a file without values.
    for (size_t number = 1; at < bytes.size() || number == 1; ++number) {
        size_t end = bytes.find('\n', at);
        // The last line may lack its line feed. It then ends with the bytes, and the next position
        // lies beyond them, which ends the loop.
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!IsUtf8(line)) return fail(number, L"the line is not UTF-8 text.");
        if (number == 1) {
            const std::string header = std::string(kSettingsFileHeader) + " ";
            if (line.rfind(header, 0) != 0) {
                return fail(1, L"this is not a file of Kestrova Fax settings (its first line would be \"Kestrova Fax "
                               L"settings 1\").");
            }
            const std::string version = line.substr(header.size());
            if (version.empty() || !std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                return fail(1, L"the file's version is not a number.");
            }
            // Compared as text, so "01" is refused although it is a number. The message shows at
            // most nine digits of what the file says.
            if (version != std::to_string(kSettingsFileVersion)) {
                return fail(1, L"the file is of version " + WideFromUtf8(version.substr(0, 9)) +
                                   L", and this KestrovaSettings reads version " +
                                   std::to_wstring(kSettingsFileVersion) + L" only: import it with a newer one.");
            }
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        const size_t equals = line.find('=');
        // Without an "=" the whole line is the name, since substr then runs to the end.
        const std::wstring name = WideFromUtf8(line.substr(0, equals));
        if (name.empty()) return fail(number, L"the line names no value.");
        const SettingValue* value = FindSettingValue(name.c_str());
        const std::wstring shown = name.substr(0, 40);
        if (!value) {
            return fail(number, L"\"" + shown + L"\" is no value this KestrovaSettings knows (a file from a newer "
                                               L"version, or not one of ours).");
        }
        // Tested ahead of the general rule for values that do not travel, so that the refresh
        // token gets a message with its own reason.
        if (name == kOAuthRefreshToken) {
            return fail(number, L"oauth_refresh_token is never imported: it belongs to the desktop that signed in.");
        }
        if (!value->exported()) return fail(number, L"\"" + shown + L"\" is not one of the settings a file may bring.");
        // A second line for the same name is refused, even with the same text, so the order of
        // lines never decides which value wins.
        for (const auto& [seen, text] : file.values) {
            if (seen == name) return fail(number, L"\"" + shown + L"\" stands twice in the file.");
        }
        if (equals == std::string::npos) {
            file.values.emplace_back(name, std::nullopt);
            continue;
        }
        // Everything after the first "=" is the value: "a=b=c" would give the name "a" and the
        // text "b=c".
        const std::optional<std::string> text = Unescaped(line.substr(equals + 1));
        // The line was valid UTF-8 as it stood, but "\xHH" can build bytes that are not, "\xFF"
        // for example, so the unescaped text is tested again.
        if (!text || !IsUtf8(*text)) {
            return fail(number, L"the value of " + shown +
                                    L" has a backslash that stands for nothing (\\\\, \\r, \\n, \\t or \\xHH).");
        }
        file.values.emplace_back(name, WideFromUtf8(*text));
    }
    return file;
}

// The file's own values come first and unchanged, and the secrets to be emptied are appended after
// them. The import counts on this order to tell the two apart.
std::vector<std::pair<std::wstring, std::optional<std::wstring>>> ImportChanges(const ImportedSettings& file,
                                                                                 const SettingReader& read) {
    auto changes = file.values;
    auto inFile = [&file](const wchar_t* name) -> const std::optional<std::wstring>* {
        for (const auto& [seen, text] : file.values) {
            if (seen == name) return &text;
        }
        return nullptr;
    };
    // The text a value will have after the import: the file's where it names the value, with a
    // removal counting as empty, otherwise what is stored now.
    auto becomes = [&](const wchar_t* name) {
        const std::optional<std::wstring>* given = inFile(name);
        return given ? given->value_or(L"") : read(name).value_or(L"");
    };
    // Missing and empty count as the same here. A file that names neither value, or repeats what
    // is stored, leaves the client as it is.
    const bool sameClient = becomes(kOAuthTokenUrl) == read(kOAuthTokenUrl).value_or(L"") &&
                            becomes(kOAuthClientId) == read(kOAuthClientId).value_or(L"");
    // A client's secret and a grant of it go only to the token address and client they were issued for.
    for (const wchar_t* name : {kOAuthClientSecret, kOAuthRefreshToken}) {
        // If the stored client ID is "A" and the file brings "B", a stored secret the file does
        // not name is set to empty text. One the file does bring is kept, since it came along with
        // the new client.
        if (!sameClient && !inFile(name) && !read(name).value_or(L"").empty()) changes.emplace_back(name, L"");
    }
    return changes;
}

// Leaves the decision to LoadForm, so export and window cannot disagree about what counts as
// signing in as a user.
bool SignsInAsUser(const SettingReader& read) {
    return LoadForm(read).signIn == SignInKind::OAuthUser;
}

int RunExportFromConsole(const std::wstring& path, bool withSecrets) {
    ConsoleOutput console;
    if (path.empty()) {
        console.Line(L"Usage: KestrovaSettings /export FILE [/secrets]");
        return 1;
    }
    // Without the key every value would read as missing, and importing that would remove them all.
    if (SettingsKeyWritable() == ERROR_FILE_NOT_FOUND) {
        console.Line(L"Not exported: the settings of Kestrova Fax are missing on this computer.");
        return 1;
    }
    ExportedSettings exported = ExportSettings(ReadSettingInForce, withSecrets);
    // A file with secrets is made new, readable by the administrators and the system account only.
    SECURITY_ATTRIBUTES security{sizeof(security), nullptr, FALSE};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The "P" protects the list, so the folder's permissions are not inherited; the two entries
    // give full access to the built-in administrators and the system account.
    if (withSecrets && !ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;BA)(A;;FA;;;SY)",
                                                                             SDDL_REVISION_1, &descriptor, nullptr)) {
        console.Line(L"Not exported: the file's protection could not be made (error " + std::to_wstring(GetLastError()) +
                     L").");
        return 1;
    }
    // The conversion allocates the descriptor with LocalAlloc. This owner frees it at the end, and
    // it must live past CreateFileW, which reads it through the security attributes.
    const unique_hlocal descriptorOwner(descriptor);
    security.lpSecurityDescriptor = descriptor;
    // Windows applies the security attributes only to a file it creates. With CREATE_ALWAYS an
    // existing file would keep its old permissions, so secrets require CREATE_NEW; without secrets
    // an old file is overwritten. The share mode of 0 keeps others from opening the file during
    // the write.
    unique_hfile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, withSecrets ? &security : nullptr,
                                  withSecrets ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Taken at once, before a later call can replace the reason the file could not be opened.
    const DWORD error = GetLastError();
    DWORD written = 0;
    const bool done = file && WriteFile(file.get(), exported.text.data(), static_cast<DWORD>(exported.text.size()),
                                        &written, nullptr) &&
                      written == exported.text.size();
    SecureZeroMemory(exported.text.data(), exported.text.size());
    if (!done) {
        console.Line(L"Not exported: " + path + L" could not be written (error " +
                     std::to_wstring(file ? GetLastError() : error) + L")" +
                     (withSecrets && error == ERROR_FILE_EXISTS ? L": a file with secrets is always made new, so "
                                                                  L"delete the old one or name another."
                                                                : L"."));
        return 1;
    }
    file.reset();
    console.Line(L"Exported " + std::to_wstring(exported.values.size()) + L" settings to " + path + L".");
    if (!exported.withheld.empty()) {
        console.Line(L"Left out, since they repeat a secret of this computer: " + ListedInWords(exported.withheld) +
                     L".");
    }
    if (withSecrets) {
        console.Line(L"The file holds this computer's secrets (the password, the client secret, the proxy password, "
                     L"where stored) in plain text. Here only administrators and the system account may open it, but "
                     L"whoever can read a copy of it (on a share, in a mail, on a USB stick) can send mail as this "
                     L"office: import it, then delete every copy.");
    } else {
        console.Line(L"No secret is in the file: after the import, type the password, client secret or proxy password "
                     L"on each desktop, or export with /secrets.");
    }
    console.Line(exported.userSignIn
                     ? L"The refresh token is never exported: this computer signs in as a user, so each desktop that "
                       L"imports the file signs in once itself (\"Sign in...\" in KestrovaSettings)."
                     : L"The refresh token is never exported: it belongs to the desktop that signed in.");
    return 0;
}

int RunImportFromConsole(const std::wstring& path) {
    ConsoleOutput console;
    if (path.empty()) {
        console.Line(L"Usage: KestrovaSettings /import FILE");
        return 1;
    }
    unique_hfile file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        console.Line(L"Not imported: " + path + L" could not be opened (error " + std::to_wstring(GetLastError()) +
                     L"). Nothing was changed.");
        return 1;
    }
    // A settings file is small; more than a megabyte is none.
    std::string bytes(1024 * 1024 + 1, '\0');
    DWORD read = 0;
    // A failed read counts as no bytes, which the header check then refuses.
    if (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) read = 0;
    bytes.resize(read);
    file.reset();
    ImportedSettings settings = read > 1024 * 1024 ? ImportedSettings{{}, 1, L"the file is larger than a settings "
                                                                             L"file is (1 MB)."}
                                                   : ReadSettingsFile(bytes);
    SecureZeroMemory(bytes.data(), bytes.size());
    if (settings.badLine != 0) {
        console.Line(L"Not imported: " + path + L", line " + std::to_wstring(settings.badLine) + L": " + settings.problem +
                     L" Nothing was changed.");
        return 1;
    }
    // Asked before the first write, so that missing rights or a missing key are reported while
    // nothing has been changed.
    if (const LSTATUS writable = SettingsKeyWritable(); writable != ERROR_SUCCESS) {
        console.Line(writable == ERROR_FILE_NOT_FOUND
                         ? L"Not imported: the settings of Kestrova Fax are missing on this computer; run the "
                           L"installation first. Nothing was changed."
                         : L"Not imported: KestrovaSettings may not change the settings here (error " +
                               std::to_wstring(writable) + L"); run it as administrator. Nothing was changed.");
        return 1;
    }
    const auto changes = ImportChanges(settings, ReadSetting);
    // The refresh token, when emptied, under the token source's lock like every other writer's.
    const SettingWriter write = ThroughTokenSource(WriteSetting);
    std::vector<std::wstring> emptied;
    size_t done = 0;
    for (const auto& [name, text] : changes) {
        // No text means the value is removed; empty text is written as an empty value.
        const bool stored = text ? write(name.c_str(), *text) : DeleteSetting(name.c_str());
        if (!stored) {
            console.Line(L"Not all imported: " + name + L" could not be stored (error " +
                         std::to_wstring(GetLastError()) + L"); " + std::to_wstring(done) +
                         L" values were stored before it. Import the file again.");
            return 1;
        }
        ++done;
        // done already counts the value just stored. With 5 values in the file, the sixth write is
        // the first of the appended secrets, and from there on the labels are collected for the
        // message.
        if (done > settings.values.size()) emptied.push_back(LabelOf(name));
    }
    for (auto& [name, text] : settings.values) {
        if (text) SecureZeroMemory(text->data(), text->size() * sizeof(wchar_t));
    }
    // Counts the values the file named, removals included, but not the secrets emptied beside
    // them.
    console.Line(L"Imported " + std::to_wstring(settings.values.size()) + L" settings from " + path + L".");
    if (!emptied.empty()) {
        console.Line(L"Emptied, since they belonged to another token address or client: " + ListedInWords(emptied) + L".");
    }
    const std::vector<std::wstring> byPolicy = SetByPolicy(ReadPolicySetting);
    if (!byPolicy.empty()) {
        console.Line(L"Your organization's policy sets " + ListedInWords(byPolicy) + L", which stay as the policy has them.");
    }
    // Loaded again after the writes, with the policy applied, so the hint follows from the
    // settings as they now work and not from the file alone.
    if (const SettingsForm now = LoadFormInForce(); now.signIn == SignInKind::OAuthUser && !now.refreshToken.stored) {
        console.Line(L"This computer signs in to the mail as a user and has no refresh token of its own yet: open "
                     L"KestrovaSettings and press \"Sign in...\" on the page Sign-in once (or use KestrovaSettings "
                     L"/signin).");
    }
    return 0;
}

}  // namespace kestrova
