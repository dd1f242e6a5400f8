#include "settings_form.h"

#include "fax_number.h"
#include "settings.h"
#include "settings_values.h"
#include "text.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <set>

namespace kestrova {

using namespace setting;

namespace {

constexpr const wchar_t* kMicrosoftTokenPrefix = L"https://login.microsoftonline.com/";
constexpr const wchar_t* kMicrosoftTokenSuffix = L"/oauth2/v2.0/token";

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool IsOAuth(SignInKind kind) { return kind == SignInKind::OAuthAppOnly || kind == SignInKind::OAuthUser; }

// What a secret's field asks the store to hold: nothing unless typed or cleared.
std::optional<std::wstring> SecretValue(const SecretField& field) {
    if (field.clear) return std::wstring();
    if (!field.typed.empty()) return field.typed;
    return std::nullopt;
}

// The secret as the attempt uses it: the typed one, or the stored one read here, never shown.
std::wstring SecretForSend(const SecretField& field, const wchar_t* name, const SettingReader& read) {
    if (auto value = SecretValue(field)) return *value;
    return read(name).value_or(L"");
}

bool SecretWillBeSet(const SecretField& field) {
    if (field.clear) return false;
    return !field.typed.empty() || field.stored;
}

std::wstring FolderOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

std::wstring OneLine(const std::wstring& text) {
    std::wstring line;
    for (wchar_t c : text) line += (c < 0x20 || c == 0x7F) ? L' ' : c;
    return line;
}

std::wstring MicrosoftTokenUrl(const std::wstring& tenant) {
    return kMicrosoftTokenPrefix + tenant + kMicrosoftTokenSuffix;
}

std::wstring TenantOf(const std::wstring& tokenUrl) {
    const std::wstring prefix = kMicrosoftTokenPrefix, suffix = kMicrosoftTokenSuffix;
    if (tokenUrl.size() <= prefix.size() + suffix.size() || !StartsWith(Lower(tokenUrl), prefix) ||
        tokenUrl.compare(tokenUrl.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return {};
    }
    return tokenUrl.substr(prefix.size(), tokenUrl.size() - prefix.size() - suffix.size());
}

SettingsForm LoadForm(const SettingReader& read) {
    auto text = [&](const wchar_t* name) { return read(name).value_or(L""); };
    auto present = [&](const wchar_t* name) {
        auto value = read(name);
        return value && !value->empty();
    };
    SettingsForm form;
    form.server = text(kServerAddress);
    const std::wstring server = Lower(form.server);
    form.provider = server == kMicrosoftServer ? Provider::Microsoft365
                    : server == kGoogleServer  ? Provider::Google
                                               : Provider::Other;
    form.port = text(kPort);
    // Missing means STARTTLS, as for the mail sender; a form the window has no choice for stays.
    if (auto tls = read(kSslStartTls)) {
        if (*tls == L"0") {
            form.connection = Connection::Plain;
        } else if (*tls == L"1") {
            form.connection = Connection::StartTls;
        } else if (*tls == L"2") {
            form.connection = Connection::Smtps;
        } else {
            form.connection = Connection::AsStored;
            form.connectionAsStored = *tls;
        }
    }
    form.caFile = text(kSslCaFile);
    form.user = text(kUser);
    form.password.stored = present(kPassword);
    form.tokenUrl = text(kOAuthTokenUrl);
    form.tenant = TenantOf(form.tokenUrl);
    form.clientId = text(kOAuthClientId);
    form.clientSecret.stored = present(kOAuthClientSecret);
    form.scope = text(kOAuthScope);
    form.refreshToken.stored = present(kOAuthRefreshToken);
    if (auto auth = read(kAuth); auth && DecimalValue(*auth) > 0) {
        if (form.clientId.empty()) {
            form.signIn = SignInKind::Password;
        } else {
            form.signIn = form.refreshToken.stored ? SignInKind::OAuthUser : SignInKind::OAuthAppOnly;
        }
    }
    form.sender = text(kSender);
    form.csv = text(kCsv);
    form.log = text(kLog);
    return form;
}

std::map<std::wstring, std::wstring> FormValues(const SettingsForm& form) {
    std::map<std::wstring, std::wstring> values;
    values[kServerAddress] = form.server;
    values[kPort] = form.port;
    switch (form.connection) {
    case Connection::Plain: values[kSslStartTls] = L"0"; break;
    case Connection::StartTls: values[kSslStartTls] = L"1"; break;
    case Connection::Smtps: values[kSslStartTls] = L"2"; break;
    case Connection::AsStored: break;
    }
    values[kSslCaFile] = form.caFile;
    values[kAuth] = form.signIn == SignInKind::None ? L"0" : L"1";
    values[kUser] = form.user;
    values[kOAuthTokenUrl] = form.tokenUrl;
    values[kOAuthScope] = form.scope;
    // The password sign-in is the one without a client; without a sign-in the client stays.
    values[kOAuthClientId] = form.signIn == SignInKind::Password ? std::wstring() : form.clientId;
    if (auto password = SecretValue(form.password)) values[kPassword] = *password;
    if (auto secret = SecretValue(form.clientSecret)) values[kOAuthClientSecret] = *secret;
    if (auto token = SecretValue(form.refreshToken)) {
        values[kOAuthRefreshToken] = *token;
    } else if (form.signIn == SignInKind::OAuthAppOnly && form.refreshToken.stored) {
        // The app-only sign-in is the client-credentials grant, which a stored refresh token overrides.
        values[kOAuthRefreshToken] = L"";
    }
    values[kSender] = form.sender;
    values[kCsv] = form.csv;
    values[kLog] = form.log;
    return values;
}

std::vector<std::pair<std::wstring, std::wstring>> ChangedValues(const SettingsForm& loaded, const SettingsForm& now) {
    const auto before = FormValues(loaded);
    const auto after = FormValues(now);
    std::vector<std::pair<std::wstring, std::wstring>> changes;
    // In the table's order, so the store is written the same way every time.
    for (size_t i = 0; i < kSettingValueCount; ++i) {
        const std::wstring name = kSettingValues[i].name;
        auto value = after.find(name);
        if (value == after.end()) continue;
        auto old = before.find(name);
        if (old == before.end() || old->second != value->second) changes.emplace_back(name, value->second);
    }
    return changes;
}

void ApplyProvider(SettingsForm& form, Provider provider) {
    form.provider = provider;
    switch (provider) {
    case Provider::Microsoft365:
        form.server = kMicrosoftServer;
        form.port = L"587";
        form.connection = Connection::StartTls;
        form.tokenUrl = MicrosoftTokenUrl(form.tenant);
        if (form.signIn != SignInKind::OAuthUser) form.scope = kMicrosoftAppOnlyScope;
        break;
    case Provider::Google:
        form.server = kGoogleServer;
        form.port = L"587";
        form.connection = Connection::StartTls;
        form.tokenUrl = kGoogleTokenUrl;
        form.scope.clear();
        break;
    case Provider::Other:
        break;
    }
}

bool LooksLikeAddress(const std::wstring& address) {
    const size_t at = address.find(L'@');
    if (at == 0 || at == std::wstring::npos || address.find(L'@', at + 1) != std::wstring::npos) return false;
    const size_t dot = address.find(L'.', at + 1);
    if (dot == std::wstring::npos || dot == at + 1 || dot + 1 >= address.size()) return false;
    return std::none_of(address.begin(), address.end(),
                        [](wchar_t c) { return c <= L' ' || c == 0x7F || c == L'<' || c == L'>'; });
}

bool IsFaxGatewayAddress(const std::wstring& address) {
    const size_t at = address.rfind(L'@');
    return at != std::wstring::npos && Lower(address.substr(at + 1)) == kFaxGatewayDomain;
}

FileFacts SystemFileFacts() {
    FileFacts facts;
    facts.isFolder = [](const std::wstring& path) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    };
    facts.holdsPemCertificate = [](const std::wstring& path) {
        // A CA file is small; a few MB are read at most.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        std::string bytes(4 * 1024 * 1024, '\0');
        DWORD read = 0;
        const BOOL ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
        CloseHandle(file);
        if (!ok) return false;
        bytes.resize(read);
        const size_t begin = bytes.find("-----BEGIN CERTIFICATE-----");
        return begin != std::string::npos && bytes.find("-----END CERTIFICATE-----", begin) != std::string::npos;
    };
    return facts;
}

std::vector<Problem> CheckForm(const SettingsForm& loaded, const SettingsForm& now, const FileFacts& files) {
    std::set<std::wstring> changed;
    for (const auto& [name, value] : ChangedValues(loaded, now)) changed.insert(name);
    auto isChanged = [&](const wchar_t* name) { return changed.count(name) > 0; };
    const bool signInChanged = loaded.signIn != now.signIn;
    std::vector<Problem> problems;
    auto folderMissing = [&](const std::wstring& path) {
        const std::wstring folder = FolderOf(path);
        return folder.empty() || !files.isFolder(folder);
    };

    if (isChanged(kServerAddress) && now.server.empty()) {
        problems.push_back({Field::Server, L"Server: enter the name of the mail server."});
    }
    if (isChanged(kPort)) {
        const bool digits = !now.port.empty() && now.port.size() <= 5 &&
                            std::all_of(now.port.begin(), now.port.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
        const int port = digits ? DecimalValue(now.port) : 0;
        if (port < 1 || port > 65535) problems.push_back({Field::Port, L"Port: enter a number from 1 to 65535."});
    }
    if (isChanged(kSslCaFile) && !now.caFile.empty() && !files.holdsPemCertificate(now.caFile)) {
        problems.push_back({Field::CaFile, L"CA file: the file does not exist or holds no PEM certificate."});
    }
    if (now.signIn != SignInKind::None && (isChanged(kUser) || signInChanged)) {
        if (IsOAuth(now.signIn) ? !LooksLikeAddress(now.user) : now.user.empty()) {
            problems.push_back({Field::User, IsOAuth(now.signIn)
                                                 ? L"User: enter the mailbox's e-mail address (with \"@\" and \".\")."
                                                 : L"User: enter the log-in name."});
        }
    }
    if (now.signIn == SignInKind::Password && (signInChanged || isChanged(kPassword)) &&
        !SecretWillBeSet(now.password)) {
        problems.push_back({Field::Password, L"Password: type the password (none is stored)."});
    }
    if (IsOAuth(now.signIn)) {
        if ((signInChanged || isChanged(kOAuthTokenUrl)) &&
            (!StartsWith(Lower(now.tokenUrl), L"https://") || now.tokenUrl.size() <= 8)) {
            problems.push_back({Field::TokenUrl, L"Token address: enter an address that begins with https://."});
        }
        if ((signInChanged || isChanged(kOAuthClientId)) && now.clientId.empty()) {
            problems.push_back({Field::ClientId, L"Client ID: enter the application (client) ID."});
        }
    }
    if (now.signIn == SignInKind::OAuthUser && (signInChanged || isChanged(kOAuthRefreshToken)) &&
        !SecretWillBeSet(now.refreshToken)) {
        problems.push_back({Field::RefreshToken, L"Refresh token: enter the refresh token (none is stored)."});
    }
    if (isChanged(kSender) && !LooksLikeAddress(now.sender)) {
        problems.push_back({Field::Sender, L"Sender: enter an e-mail address with \"@\" and \".\"."});
    }
    if (isChanged(kCsv) && !now.csv.empty() && folderMissing(now.csv)) {
        problems.push_back({Field::Csv, L"Address book: its folder does not exist."});
    }
    if (isChanged(kLog) && !now.log.empty() && folderMissing(now.log)) {
        problems.push_back({Field::Log, L"Mail log: its folder does not exist."});
    }
    return problems;
}

TestMailJob MakeTestMail(const SettingsForm& form, const std::wstring& to, const SettingReader& read) {
    TestMailJob job;
    job.mail.sender = form.sender;
    job.mail.recipients = {to};
    job.mail.subject = L"Kestrova Fax test mail";
    job.mail.body = L"This is a test mail from KestrovaSettings. The mail settings of this computer work.\r\n";
    job.server.address = form.server;
    job.server.port = DecimalValue(form.port);
    switch (form.connection) {
    case Connection::Plain: job.server.startTls = 0; break;
    case Connection::StartTls: job.server.startTls = 1; break;
    case Connection::Smtps: job.server.startTls = 2; break;
    case Connection::AsStored: job.server.startTls = DecimalValue(form.connectionAsStored); break;
    }
    job.server.caFile = form.caFile;
    job.signIn.enabled = form.signIn != SignInKind::None;
    if (job.signIn.enabled) {
        job.signIn.user = form.user;
        if (form.signIn == SignInKind::Password) job.signIn.password = SecretForSend(form.password, kPassword, read);
        if (IsOAuth(form.signIn)) {
            OAuthSignIn oauth;
            oauth.tokenUrl = form.tokenUrl;
            oauth.clientId = form.clientId;
            oauth.clientSecret = SecretForSend(form.clientSecret, kOAuthClientSecret, read);
            oauth.scope = form.scope;
            if (form.signIn == SignInKind::OAuthUser) {
                oauth.refreshToken = SecretForSend(form.refreshToken, kOAuthRefreshToken, read);
            }
            job.signIn.oauth = std::move(oauth);
        }
    }
    return job;
}

std::vector<std::wstring> OutcomeLines(const SendOutcome& outcome) {
    std::vector<std::wstring> lines;
    if (outcome.newRefreshTokenNotKept != 0) {
        lines.push_back(L"The new refresh token from the provider could not be stored (error " +
                        std::to_wstring(outcome.newRefreshTokenNotKept) + L"): sign in again.");
    }
    if (outcome.sent) {
        lines.push_back(L"Sent.");
        return lines;
    }
    lines.push_back(L"Not sent: " + OneLine(outcome.description.empty()
                                                 ? L"the mail layer gave no description of the failure"
                                                 : outcome.description));
    if (!outcome.advice.empty()) lines.push_back(OneLine(WideFromAnsi(outcome.advice)));
    return lines;
}

}  // namespace kestrova
