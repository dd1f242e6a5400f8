/*
 * Holds the table that defines each setting, and the rules that turn stored text into a flag,
 * number, mail route or proxy choice. The traits in the table steer the policy functions: a name
 * is looked up first, and the policy reader is asked only when its entry allows a policy.
 * SettingsInForce and LeavingPolicyValues wrap readers and writers passed in, so the same
 * precedence works on the registry and on substitutes. The table is constant and nothing is
 * cached, so a changed policy shows at the next call.
 */
#include "settings_values.h"

#include "mail_address.h"
#include "settings.h"

#include <cwctype>
#include <cwchar>
#include <iterator>

namespace kestrova {

using namespace setting;

// The rule says how the stored text is read (the functions below hold the rules of the values that
// are more than text); the label is the field of KestrovaSettings; the policy values are the
// settings an office sets alike on every desktop, the exported ones those a desktop that works hands
// to another. The README's table of values is checked against this one (tests/check_values_table.sh).
const SettingValue kSettingValues[] = {
    {kInstallationDir, L"set-up", ValueRule::Text, 0, nullptr,
     L"installation folder, no trailing backslash; job files are in its print folder"},
    {kIsWin64, L"set-up", ValueRule::Number, 0, nullptr,
     L"1 on 64-bit Windows (the uninstaller then removes the \"Windows x64\" driver)"},
    {kSender, L"KestrovaInstall, KestrovaSettings", ValueRule::Text, kPolicy | kExported, L"Sender",
     L"the user's e-mail address as the mail's sender"},
    {kUser, L"KestrovaInstall, KestrovaSettings", ValueRule::Text, kPolicy | kExported, L"User",
     L"the mail log-in name (the mailbox for OAuth)"},
    {kFax, L"KestrovaInstall", ValueRule::Text, 0, nullptr, L"the user's own fax number (11 digits)"},
    {kCsv, L"set-up, KestrovaSettings", ValueRule::Text, 0, L"Address book",
     L"full path of the address book file (ISO 8859-1 CSV: name, fax number)"},
    {kRecipient, L"KestrovaPopupDlg", ValueRule::Text, 0, nullptr, L"fax number, \"@\", the gateway domain"},
    {kSubject, L"KestrovaPopupDlg", ValueRule::Text, 0, nullptr, L"cover subject (also what the next job starts with)"},
    {kText, L"KestrovaPopupDlg", ValueRule::Text, 0, nullptr, L"cover body (also what the next job starts with)"},
    {kPrintCode, L"KestrovaPopupDlg, KestrovaErrorDlg", ValueRule::Text, 0, nullptr,
     L"\"1000\" go ahead (or try again), \"1001\" drop the job"},
    {kMailRes, L"KestrovaSendEmail", ValueRule::Text, 0, nullptr, L"\"1\" sent, \"0\" failed"},
    {kServerAddress, L"set-up, KestrovaSettings", ValueRule::Text, kPolicy | kExported, L"Server", L"mail server"},
    {kPort, L"set-up, KestrovaSettings", ValueRule::Number, kPolicy | kExported, L"Port",
     L"mail server's port; 0 or missing means 25 (465 for SSL_starttls 2)"},
    {kSslStartTls, L"set-up, KestrovaSettings", ValueRule::Number, kPolicy | kExported, L"Connection",
     L"0 plain SMTP, 1 (default) TLS required through STARTTLS, 2 TLS from the first byte (SMTPS)"},
    {kAuth, L"set-up, KestrovaSettings", ValueRule::Number, kPolicy | kExported, L"Sign-in",
     L"above 0: log in as user, with password, or with OAuth when oauth_client_id is set"},
    {kPassword, L"set-up, KestrovaSettings", ValueRule::Text, kSecret | kExported, L"Password", L"mail log-in password"},
    {kLog, L"set-up, KestrovaSettings", ValueRule::Text, 0, L"Mail log", L"path of the mail log"},
    {kEmailTiff, L"job service", ValueRule::Flag, 0, nullptr, L"attach the job's TIFF when this and save_tiff are 1"},
    {kSaveTiff, L"job service", ValueRule::Flag, 0, nullptr, L"the job service keeps the TIFF"},
    {kTiffName, L"job service", ValueRule::Text, 0, nullptr, L"the TIFF's name in the print folder, before \"1.tiff\""},
    {kEmailPdf, L"job service", ValueRule::Flag, 0, nullptr, L"attach the job's PDF when 1"},
    {kPdfName, L"job service", ValueRule::Text, 0, nullptr, L"the PDF's name in the print folder, before \".pdf\""},
    {kSslCaFile, L"set-up, KestrovaSettings", ValueRule::Text, kExported, L"CA file",
     L"a PEM file of certificate authorities to trust for the mail server"},
    {kOAuthTokenUrl, L"set-up, KestrovaSettings", ValueRule::Text, kPolicy | kExported, L"Token address",
     L"the provider's OAuth token endpoint, https:// only (for Microsoft 365 it holds the tenant)"},
    {kOAuthClientId, L"set-up, KestrovaSettings", ValueRule::Text, kPolicy | kExported, L"Client ID",
     L"set (with auth above 0): sign in with OAuth"},
    {kOAuthClientSecret, L"set-up, KestrovaSettings", ValueRule::Text, kSecret | kExported, L"Client secret",
     L"the OAuth client secret's value"},
    {kOAuthScope, L"set-up, KestrovaSettings", ValueRule::Text, kPolicy | kExported, L"Scope",
     L"the scope of the client-credentials grant"},
    // Never exported: it belongs to the desktop that signed in.
    {kOAuthRefreshToken, L"set-up, KestrovaSettings, KestrovaSendEmail", ValueRule::Text, kSecret, L"Refresh token",
     L"set: the refresh-token grant; a new refresh token from the provider replaces it"},
    {kOAuthClientAuth, L"KestrovaSendEmail, KestrovaSettings", ValueRule::Text, 0, nullptr,
     L"the way the provider takes the client secret (basic or post), for the token address and client named after it"},
    {kMailApi, L"set-up, KestrovaSettings", ValueRule::Word, kPolicy | kExported, L"Send through",
     L"the way the mail leaves: empty or missing SMTP, graph Microsoft Graph, gmail the Gmail API (any case, blanks "
     L"and line ends around it not counting); another word: no way"},
    {kMailApiUrl, L"set-up, KestrovaSettings", ValueRule::Text, kPolicy | kExported, L"API address",
     L"the mail API's base address, https:// only; empty or missing: the API's own"},
    {kProxy, L"set-up, KestrovaSettings", ValueRule::Word, kPolicy | kExported, L"Proxy",
     L"the way out: empty or missing the system's proxy, direct none, or a proxy http://host:port (blanks and line "
     L"ends around it not counting)"},
    {kProxyUser, L"set-up, KestrovaSettings", ValueRule::Text, kPolicy | kExported, L"Proxy user",
     L"the proxy's sign-in name; empty: the Windows sign-in where the proxy asks for one"},
    {kProxyPassword, L"set-up, KestrovaSettings", ValueRule::Text, kSecret | kExported, L"Proxy password",
     L"the proxy's sign-in password"},
};

// Counted here because the header declares the array without a bound, so other sources cannot take
// its size themselves.
const std::size_t kSettingValueCount = std::size(kSettingValues);

// The comparison is exact, letter case included: "port" is found, "Port" is not, although the
// registry itself ignores case in value names. name must not be null. The returned pointer leads
// into the constant table, so it stays valid and is not to be freed.
const SettingValue* FindSettingValue(const wchar_t* name) {
    for (const SettingValue& value : kSettingValues) {
        if (std::wcscmp(value.name, name) == 0) return &value;
    }
    return nullptr;
}

// A name without a table entry counts as not secret, so a new secret value needs its entry with
// kSecret before anything relies on this answer.
bool IsSecretSetting(const wchar_t* name) {
    const SettingValue* value = FindSettingValue(name);
    return value && value->secret();
}

// Lowering the case works one code unit at a time and follows the C locale; the words compared
// against it are plain ASCII.
std::wstring SettingWord(const std::wstring& stored) {
    std::wstring word = TrimmedText(stored);
    for (wchar_t& c : word) c = static_cast<wchar_t>(std::towlower(c));
    return word;
}

// Digits are read up to the first other character, so " 1" and "1x" are on, while "2", "-1" and
// empty text are off.
bool FlagSetting(const std::optional<std::wstring>& stored) { return stored && DecimalValue(*stored) == 1; }

std::optional<std::wstring> ReadPolicySetting(const wchar_t* name) {
    const SettingValue* value = FindSettingValue(name);
    // Checked before the registry is touched, so a value placed under the policies' key for a
    // setting without kPolicy has no effect.
    if (!value || !value->policy()) return std::nullopt;
    return ReadPolicyValue(name);
}

SettingReader SettingsInForce(const SettingReader& stored, const SettingReader& policy) {
    // Both readers are captured by copy, so the returned reader may outlive the arguments it was
    // built from.
    return [stored, policy](const wchar_t* name) -> std::optional<std::wstring> {
        const SettingValue* value = FindSettingValue(name);
        if (value && value->policy()) {
            // Tests whether a policy value exists, not whether it has text: an empty policy value
            // is returned and hides the stored one. Only a missing one falls through to the store.
            if (auto set = policy(name)) return set;
        }
        return stored(name);
    };
}

std::optional<std::wstring> ReadSettingInForce(const wchar_t* name) {
    // ReadPolicySetting checks the kPolicy trait again; the repeated lookup does not change the
    // result.
    return SettingsInForce(ReadSetting, ReadPolicySetting)(name);
}

// The policy is asked at each write, not when the writer is made, so one writer can skip a value
// now and store it later once the policy is gone.
SettingWriter LeavingPolicyValues(const SettingWriter& write, const SettingReader& policy) {
    return [write, policy](const wchar_t* name, const std::wstring& text) {
        const SettingValue* value = FindSettingValue(name);
        // Skipping counts as success, so a caller that stops at the first failed write carries on.
        // True therefore does not prove that text was stored.
        if (value && value->policy() && policy(name)) return true;
        return write(name, text);
    };
}

std::vector<std::wstring> SetByPolicy(const SettingReader& policy) {
    std::vector<std::wstring> names;
    for (const SettingValue& value : kSettingValues) {
        // An empty policy value is listed too, in line with SettingsInForce, where it also wins
        // over the stored one.
        if (value.policy() && policy(value.name)) names.push_back(value.name);
    }
    return names;
}

// Missing and empty differ here: no value gives 1, but a present empty text goes through
// DecimalValue and gives 0, plain SMTP. Other numbers come back unchanged, "7" as 7, for the
// caller to judge.
int StartTlsSetting(const std::optional<std::wstring>& stored) { return stored ? DecimalValue(*stored) : 1; }

// The default port is not filled in here: missing, empty and "abc" all give 0, and the caller
// picks the port that fits the connection type.
long PortSetting(const std::optional<std::wstring>& stored) { return stored ? DecimalValue(*stored) : 0; }

// Unlike a flag, any positive number turns this on: "2" is on, while "0", "-1" and "yes" are off.
bool SignInSetting(const std::optional<std::wstring>& stored) { return stored && DecimalValue(*stored) > 0; }

// Takes plain text, so a caller holding an optional passes a missing value as empty. Text of
// blanks alone also means SMTP, but the word "smtp" itself is not among the known ones and gives
// Unknown.
MailWay MailWaySetting(const std::wstring& stored) {
    const std::wstring way = SettingWord(stored);
    if (way.empty()) return MailWay::Smtp;
    if (way == L"graph") return MailWay::Graph;
    if (way == L"gmail") return MailWay::Gmail;
    return MailWay::Unknown;
}

ProxyChoice ProxySettingOf(const std::optional<std::wstring>& stored) {
    ProxyChoice choice;
    const std::wstring text = TrimmedText(stored.value_or(L""));
    // The lower-case form serves only this comparison; an address is kept in the letter case it
    // was stored in. "direct" has to be tested first, or it would be taken for an address.
    if (SettingWord(text) == L"direct") {
        choice.kind = ProxyKind::Direct;
    } else if (!text.empty()) {
        choice.kind = ProxyKind::ThisOne;
        choice.address = text;
    }
    // With nothing but blanks stored, neither branch ran and the choice keeps its default, the
    // system's proxy.
    return choice;
}

// The reverse of ProxySettingOf: " Direct " read there comes back as "direct", and an address
// comes back trimmed. The address is used only for ThisOne.
std::wstring ProxyText(const ProxyChoice& choice) {
    switch (choice.kind) {
    case ProxyKind::Direct: return L"direct";
    case ProxyKind::ThisOne: return choice.address;
    case ProxyKind::System: break;
    }
    return L"";
}

const wchar_t* MailApiValue(MailWay way) {
    switch (way) {
    case MailWay::Graph: return L"graph";
    case MailWay::Gmail: return L"gmail";
    case MailWay::Smtp:
    // Unknown shares the empty text with SMTP, so feeding the result back to MailWaySetting gives
    // Smtp. A caller that must keep an unrecognised word has to hold on to the stored text.
    case MailWay::Unknown: break;
    }
    return L"";
}

}  // namespace kestrova
