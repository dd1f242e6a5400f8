// The values of the settings store, once: name, meaning, which program writes it, and whether it is
// a secret. Every reader and writer names a value through these constants; KestrovaSettings builds
// its form from the table, and the secret flag decides what is never shown, logged or printed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "settings.h"

namespace kestrova {

namespace setting {
inline constexpr const wchar_t* kInstallationDir = L"installation_dir";
inline constexpr const wchar_t* kIsWin64 = L"IsWin64";
inline constexpr const wchar_t* kSender = L"sender";
inline constexpr const wchar_t* kUser = L"user";
inline constexpr const wchar_t* kFax = L"fax";
inline constexpr const wchar_t* kCsv = L"csv";
inline constexpr const wchar_t* kRecipient = L"recipient";
inline constexpr const wchar_t* kSubject = L"subject";
inline constexpr const wchar_t* kText = L"text";
inline constexpr const wchar_t* kPrintCode = L"print_code";
inline constexpr const wchar_t* kMailRes = L"mail_res";
inline constexpr const wchar_t* kServerAddress = L"server_address";
inline constexpr const wchar_t* kPort = L"port";
inline constexpr const wchar_t* kSslStartTls = L"SSL_starttls";
inline constexpr const wchar_t* kAuth = L"auth";
inline constexpr const wchar_t* kPassword = L"password";
inline constexpr const wchar_t* kLog = L"log";
inline constexpr const wchar_t* kEmailTiff = L"email_tiff";
inline constexpr const wchar_t* kSaveTiff = L"save_tiff";
inline constexpr const wchar_t* kTiffName = L"tiff_name";
inline constexpr const wchar_t* kEmailPdf = L"email_pdf";
inline constexpr const wchar_t* kPdfName = L"pdf_name";
inline constexpr const wchar_t* kSslCaFile = L"ssl_ca_file";
inline constexpr const wchar_t* kOAuthTokenUrl = L"oauth_token_url";
inline constexpr const wchar_t* kOAuthClientId = L"oauth_client_id";
inline constexpr const wchar_t* kOAuthClientSecret = L"oauth_client_secret";
inline constexpr const wchar_t* kOAuthScope = L"oauth_scope";
inline constexpr const wchar_t* kOAuthRefreshToken = L"oauth_refresh_token";
inline constexpr const wchar_t* kOAuthClientAuth = L"oauth_client_auth";
inline constexpr const wchar_t* kMailApi = L"mail_api";
inline constexpr const wchar_t* kMailApiUrl = L"mail_api_url";
inline constexpr const wchar_t* kProxy = L"proxy";
inline constexpr const wchar_t* kProxyUser = L"proxy_user";
inline constexpr const wchar_t* kProxyPassword = L"proxy_password";
}  // namespace setting

// How the stored text of a value is read, by every program that reads it.
enum class ValueRule {
    Text,    // as stored
    Number,  // DecimalValue: leading white space skipped, a sign, digits; none gives 0
    Flag,    // a number that counts only when it is exactly 1
    Word,    // one of a few words in any letter case, blanks and line ends around it not counting
};

// What else the definition of a value says, as flags.
enum : unsigned {
    kSecret = 1,    // never shown, printed, logged or exported without being asked, in any form
    kPolicy = 2,    // an administrator may set it by policy (HKLM\SOFTWARE\Policies\Kestrova)
    kExported = 4,  // a mail, sign-in or proxy setting that KestrovaSettings /export writes
};

struct SettingValue {
    const wchar_t* name;
    const wchar_t* writers;  // who stores it: "set-up", a program's name, or several
    ValueRule rule;
    unsigned traits;      // kSecret, kPolicy, kExported
    const wchar_t* label;  // the field of KestrovaSettings that shows it; nullptr: the window does not
    const wchar_t* meaning;
    bool secret() const { return (traits & kSecret) != 0; }
    bool policy() const { return (traits & kPolicy) != 0; }
    bool exported() const { return (traits & kExported) != 0; }
};

// Every value, in the order the README lists them.
extern const SettingValue kSettingValues[];
extern const std::size_t kSettingValueCount;

// The entry of a value, or nullptr for a name the store does not know.
const SettingValue* FindSettingValue(const wchar_t* name);
bool IsSecretSetting(const wchar_t* name);

// The values as they are in force: for a value the definition lets a policy set, the policy's
// value when there is one (even empty), else the stored one. policy reads the policies' key.
SettingReader SettingsInForce(const SettingReader& stored, const SettingReader& policy);
// The same on this machine's store and policies: what the job, the test mail and the window read.
std::optional<std::wstring> ReadSettingInForce(const wchar_t* name);
// The policy's value of a setting a policy may set; none for any other name, whatever the key holds.
std::optional<std::wstring> ReadPolicySetting(const wchar_t* name);
// A writer that leaves alone every value a policy sets now (the policy's value is the one in force,
// and the stored one under it stays as it was) and stores the others through write: for the
// sign-in, which stores the user, the token address, the client and the scope it signed in with.
SettingWriter LeavingPolicyValues(const SettingWriter& write, const SettingReader& policy);
// The names of the values a policy sets now, in the table's order.
std::vector<std::wstring> SetByPolicy(const SettingReader& policy);

// The reading rules of the values that are more than text, one each, for every program that reads
// them (the mail job, the test mail, the settings window), so that none reads a value another way:
// - a Word: the text without the blanks, tabs and line ends around it, in lower case.
std::wstring SettingWord(const std::wstring& stored);
// - a Flag: on only when its number is exactly 1; missing is off.
bool FlagSetting(const std::optional<std::wstring>& stored);
// - SSL_starttls: a number as DecimalValue reads it (" 1" is 1); missing: 1, TLS through STARTTLS.
//   0, 1 and 2 are its values; the mail job refuses any other.
int StartTlsSetting(const std::optional<std::wstring>& stored);
// - port: a number as DecimalValue reads it (" 587" is 587, "abc" 0); missing: 0, which means 25 (465
//   for SSL_starttls 2).
long PortSetting(const std::optional<std::wstring>& stored);
// - auth: the sign-in is on when its number is above 0 ("1 " is 1); missing: off.
bool SignInSetting(const std::optional<std::wstring>& stored);
// - mail_api: the way the mail leaves, a Word ("Graph " is Microsoft Graph); empty or missing: SMTP;
//   any other word names no way (Unknown), and the mail job then sends nothing rather than fall back
//   on SMTP.
enum class MailWay { Smtp, Graph, Gmail, Unknown };
MailWay MailWaySetting(const std::wstring& stored);
// The value of mail_api that names a way ("" for SMTP, "graph", "gmail").
const wchar_t* MailApiValue(MailWay way);
// - proxy: empty or missing the system's proxy; the Word "direct" none; anything else the proxy's
//   address, without the blanks and line ends around it ("direct" followed by CR LF is direct).
enum class ProxyKind { System, Direct, ThisOne };
struct ProxyChoice {
    ProxyKind kind = ProxyKind::System;
    std::wstring address;  // for ThisOne
};
ProxyChoice ProxySettingOf(const std::optional<std::wstring>& stored);
// The choice as the transfer takes it: "" the system's proxy, "direct", or the address.
std::wstring ProxyText(const ProxyChoice& choice);

}  // namespace kestrova
