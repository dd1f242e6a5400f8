// The values of the settings store, once: name, meaning, which program writes it, and whether it is
// a secret. Every reader and writer names a value through these constants; KestrovaSettings builds
// its form from the table, and the secret flag decides what is never shown, logged or printed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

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
inline constexpr const wchar_t* kProxyWindowsSignIn = L"proxy_windows_signin";
}  // namespace setting

struct SettingValue {
    const wchar_t* name;
    const wchar_t* writers;  // who stores it: "set-up", a program's name, or several
    const wchar_t* meaning;
    bool secret;          // never shown, printed or logged, in any form
    bool settingsTool;    // KestrovaSettings shows it and may write it
};

// Every value, in the order the README lists them.
extern const SettingValue kSettingValues[];
extern const std::size_t kSettingValueCount;

// The entry of a value, or nullptr for a name the store does not know.
const SettingValue* FindSettingValue(const wchar_t* name);
bool IsSecretSetting(const wchar_t* name);

// The reading rules of the values that are more than text, one each, for every program that reads
// them (the mail job, the test mail, the settings window):
// - SSL_starttls: a number as DecimalValue reads it (" 1" is 1); missing: 1, TLS through STARTTLS.
//   0, 1 and 2 are its values; the mail job refuses any other.
int StartTlsSetting(const std::optional<std::wstring>& stored);
// - mail_api: the way the mail leaves, in any letter case and with blanks around it ("Graph " is
//   Microsoft Graph); empty or missing: SMTP; any other word names no way (Unknown), and the mail
//   job then sends nothing rather than fall back on SMTP.
enum class MailWay { Smtp, Graph, Gmail, Unknown };
MailWay MailWaySetting(const std::wstring& stored);
// The value of mail_api that names a way ("" for SMTP, "graph", "gmail").
const wchar_t* MailApiValue(MailWay way);

}  // namespace kestrova
