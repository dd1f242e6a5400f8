// The settings window without the window: what it shows for the stored values, what a person's
// changes mean for the store, the checks before Save, and the test mail's job. Plain data and plain
// functions, so every rule here is tested without a window.
#pragma once

#include "mail.h"
#include "mail_log.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

enum class Provider { Microsoft365, Google, Other };
// The three connection kinds, and a stored SSL_starttls the window does not know (kept as stored).
enum class Connection { Plain, StartTls, Smtps, AsStored };
enum class SignInKind { None, Password, OAuthAppOnly, OAuthUser };

inline constexpr const wchar_t* kMicrosoftServer = L"smtp.office365.com";
inline constexpr const wchar_t* kGoogleServer = L"smtp.gmail.com";
inline constexpr const wchar_t* kGoogleTokenUrl = L"https://oauth2.googleapis.com/token";
inline constexpr const wchar_t* kMicrosoftAppOnlyScope = L"https://outlook.office365.com/.default";

// A secret's field: it starts empty, whatever is stored. Typing replaces the stored value; Clear
// stores it empty. The stored value itself never comes into the form.
struct SecretField {
    bool stored = false;  // a non-empty value is stored
    std::wstring typed;
    bool clear = false;
};

struct SettingsForm {
    Provider provider = Provider::Other;
    std::wstring tenant;  // Microsoft 365: the directory (tenant) ID inside the token address
    std::wstring server, port;
    Connection connection = Connection::StartTls;
    std::wstring connectionAsStored;  // the stored SSL_starttls, when the window does not know it
    std::wstring caFile;
    SignInKind signIn = SignInKind::None;
    std::wstring user;
    SecretField password;
    std::wstring tokenUrl, clientId, scope;
    SecretField clientSecret, refreshToken;
    std::wstring sender, csv, log;
};

// The form for the values stored now.
SettingsForm LoadForm(const SettingReader& read);

// What the form says each value it has an opinion on should hold. A secret nobody typed or cleared,
// and a choice still showing a stored form the window does not know, have no opinion.
std::map<std::wstring, std::wstring> FormValues(const SettingsForm& form);

// The values Save writes: those where the form now says something else than it said when it was
// loaded. Everything the person did not change stays as it is, byte for byte, whatever its form.
std::vector<std::pair<std::wstring, std::wstring>> ChangedValues(const SettingsForm& loaded, const SettingsForm& now);

// Choosing a provider fills in what a person would otherwise look up.
void ApplyProvider(SettingsForm& form, Provider provider);
// Microsoft's token address for a tenant: https://login.microsoftonline.com/<tenant>/oauth2/v2.0/token
std::wstring MicrosoftTokenUrl(const std::wstring& tenant);
// The tenant inside such an address, or empty.
std::wstring TenantOf(const std::wstring& tokenUrl);

// The fields the checks name; the window maps them to its controls.
enum class Field { Server, Port, CaFile, User, Password, TokenUrl, ClientId, RefreshToken, Sender, Csv, Log, TestAddress };

struct Problem {
    Field field;
    std::wstring message;  // names the field as the window labels it
};

// What the checks ask of the system, so tests can answer without files.
struct FileFacts {
    std::function<bool(const std::wstring& path)> isFolder;
    // The file exists and holds at least one PEM certificate.
    std::function<bool(const std::wstring& path)> holdsPemCertificate;
};
FileFacts SystemFileFacts();

// The checks before Save, of the values the person changed (a value stored by hand in a form the
// window does not check stays as it is), in the window's order; empty when Save may go ahead.
std::vector<Problem> CheckForm(const SettingsForm& loaded, const SettingsForm& now, const FileFacts& files);

// An e-mail address as the checks want it: "@" with something before it, and a "." after it.
bool LooksLikeAddress(const std::wstring& address);
// The test mail would go to the fax gateway (and so cost a fax).
bool IsFaxGatewayAddress(const std::wstring& address);

// The test mail with the values as the form has them, saved or not; a secret not typed comes from
// the store through read (never through the window).
struct TestMailJob {
    OutgoingMail mail;
    MailServer server;
    SignIn signIn;
};
TestMailJob MakeTestMail(const SettingsForm& form, const std::wstring& to, const SettingReader& read);

// Outside text (a server's description, a value from the store) as a window or the console shows it:
// one line, control characters as blanks. Secrets never get here: the mail layer masks them.
std::wstring OneLine(const std::wstring& text);

// One attempt's outcome in the words the window and the console show: "Sent.", or "Not sent: " and
// the mail layer's description, then, when it has one, the "what to do" line.
std::vector<std::wstring> OutcomeLines(const SendOutcome& outcome);

}  // namespace kestrova
