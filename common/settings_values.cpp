#include "settings_values.h"

#include "settings.h"

#include <cwctype>
#include <cwchar>
#include <iterator>

namespace kestrova {

using namespace setting;

const SettingValue kSettingValues[] = {
    {kInstallationDir, L"set-up", L"installation folder, no trailing backslash; job files are in its print folder",
     false, false},
    {kIsWin64, L"set-up", L"1 on 64-bit Windows (the uninstaller then removes the \"Windows x64\" driver)", false,
     false},
    {kSender, L"KestrovaInstall, KestrovaSettings", L"the user's e-mail address as the mail's sender", false, true},
    {kUser, L"KestrovaInstall, KestrovaSettings", L"the mail log-in name (the mailbox for OAuth)", false, true},
    {kFax, L"KestrovaInstall", L"the user's own fax number (11 digits)", false, false},
    {kCsv, L"set-up, KestrovaSettings", L"full path of the address book file (ISO 8859-1 CSV: name, fax number)",
     false, true},
    {kRecipient, L"KestrovaPopupDlg", L"fax number, \"@\", the gateway domain", false, false},
    {kSubject, L"KestrovaPopupDlg", L"cover subject (also what the next job starts with)", false, false},
    {kText, L"KestrovaPopupDlg", L"cover body (also what the next job starts with)", false, false},
    {kPrintCode, L"KestrovaPopupDlg, KestrovaErrorDlg", L"\"1000\" go ahead (or try again), \"1001\" drop the job",
     false, false},
    {kMailRes, L"KestrovaSendEmail", L"\"1\" sent, \"0\" failed", false, false},
    {kServerAddress, L"set-up, KestrovaSettings", L"mail server", false, true},
    {kPort, L"set-up, KestrovaSettings", L"mail server's port; 0 or missing means 25 (465 for SSL_starttls 2)", false,
     true},
    {kSslStartTls, L"set-up, KestrovaSettings",
     L"0 plain SMTP, 1 (default) TLS required through STARTTLS, 2 TLS from the first byte (SMTPS); read as a number", false, true},
    {kAuth, L"set-up, KestrovaSettings",
     L"above 0: log in as user, with password, or with OAuth when oauth_client_id is set", false, true},
    {kPassword, L"set-up, KestrovaSettings", L"mail log-in password", true, true},
    {kLog, L"set-up, KestrovaSettings", L"path of the mail log", false, true},
    {kEmailTiff, L"job service", L"attach the job's TIFF when this and save_tiff are 1", false, false},
    {kSaveTiff, L"job service", L"the job service keeps the TIFF", false, false},
    {kTiffName, L"job service", L"the TIFF's name in the print folder, before \"1.tiff\"", false, false},
    {kEmailPdf, L"job service", L"attach the job's PDF when 1", false, false},
    {kPdfName, L"job service", L"the PDF's name in the print folder, before \".pdf\"", false, false},
    {kSslCaFile, L"set-up, KestrovaSettings", L"a PEM file of certificate authorities to trust for the mail server",
     false, true},
    {kOAuthTokenUrl, L"set-up, KestrovaSettings", L"the provider's OAuth token endpoint, https:// only", false, true},
    {kOAuthClientId, L"set-up, KestrovaSettings", L"set (with auth above 0): sign in with OAuth", false, true},
    {kOAuthClientSecret, L"set-up, KestrovaSettings", L"the OAuth client secret's value", true, true},
    {kOAuthScope, L"set-up, KestrovaSettings", L"the scope of the client-credentials grant", false, true},
    {kOAuthRefreshToken, L"set-up, KestrovaSettings, KestrovaSendEmail",
     L"set: the refresh-token grant; a new refresh token from the provider replaces it", true, true},
    {kOAuthClientAuth, L"KestrovaSendEmail, KestrovaSettings",
     L"the way the provider takes the client secret (basic or post), for the token address and client named after it",
     false, false},
    {kMailApi, L"set-up, KestrovaSettings",
     L"the way the mail leaves: empty or missing SMTP, graph Microsoft Graph, gmail the Gmail API (any case, blanks "
     L"around it not counting); another word: no way", false, true},
    {kMailApiUrl, L"set-up, KestrovaSettings",
     L"the mail API's base address, https:// only; empty or missing: the API's own", false, true},
    {kProxy, L"set-up, KestrovaSettings",
     L"the way out: empty or missing the system's proxy, direct none, or a proxy http://host:port", false, true},
    {kProxyUser, L"set-up, KestrovaSettings",
     L"the proxy's sign-in name; empty: the Windows sign-in where the proxy asks for one", false, true},
    {kProxyPassword, L"set-up, KestrovaSettings", L"the proxy's sign-in password", true, true},
    {kProxyWindowsSignIn, L"set-up",
     L"1: the Windows sign-in also for a proxy that an automatic configuration (a script, WPAD) chose; anything "
     L"else or missing: only for a proxy named by proxy, WinHTTP or Internet Options",
     false, false},
};

const std::size_t kSettingValueCount = std::size(kSettingValues);

const SettingValue* FindSettingValue(const wchar_t* name) {
    for (const SettingValue& value : kSettingValues) {
        if (std::wcscmp(value.name, name) == 0) return &value;
    }
    return nullptr;
}

bool IsSecretSetting(const wchar_t* name) {
    const SettingValue* value = FindSettingValue(name);
    return value && value->secret;
}

int StartTlsSetting(const std::optional<std::wstring>& stored) { return stored ? DecimalValue(*stored) : 1; }

MailWay MailWaySetting(const std::wstring& stored) {
    const size_t first = stored.find_first_not_of(L" \t");
    std::wstring way;
    if (first != std::wstring::npos) way = stored.substr(first, stored.find_last_not_of(L" \t") - first + 1);
    for (wchar_t& c : way) c = static_cast<wchar_t>(std::towlower(c));
    if (way.empty()) return MailWay::Smtp;
    if (way == L"graph") return MailWay::Graph;
    if (way == L"gmail") return MailWay::Gmail;
    return MailWay::Unknown;
}

const wchar_t* MailApiValue(MailWay way) {
    switch (way) {
    case MailWay::Graph: return L"graph";
    case MailWay::Gmail: return L"gmail";
    case MailWay::Smtp:
    case MailWay::Unknown: break;
    }
    return L"";
}

}  // namespace kestrova
