#include "settings_form.h"

#include "failure_words.h"
#include "wiped_text.h"

#include "fax_number.h"
#include "handles.h"
#include "line_filter.h"
#include "settings.h"
#include "settings_values.h"
#include "text.h"
#include "transfer.h"
#include "token_client.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <set>

namespace kestrova {

using namespace setting;

namespace {

bool IsOAuth(SignInKind kind) { return kind == SignInKind::OAuthAppOnly || kind == SignInKind::OAuthUser; }

// What a secret's field asks the store to hold: nothing unless typed or cleared.
std::optional<std::wstring> SecretValue(const SecretField& field) {
    // Clearing wins over typing. An empty text tells the store to empty the value, while no value
    // at all leaves it alone; callers must keep the two apart.
    if (field.clear) return std::wstring();
    if (!field.typed.empty()) return field.typed;
    return std::nullopt;
}

// Answers whether a secret will exist after Save. Stored with nothing typed gives true; stored but
// marked for clearing gives false, even with a new one typed.
bool SecretWillBeSet(const SecretField& field) {
    if (field.clear) return false;
    return !field.typed.empty() || field.stored;
}

// "C:\mail\book.csv" gives "C:\mail". A bare "book.csv" gives an empty text, which CheckForm
// treats as a missing folder.
std::wstring FolderOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

}  // namespace

// An address of the providers' table with a place for the tenant.
static bool NeedsTenant(const wchar_t* pattern) { return pattern && ProviderAddress(pattern, L"") != pattern; }

std::wstring TokenUrlFor(const SettingsForm& form) {
    const ProviderFacts& facts = FactsOf(form.provider);
    if (!facts.tokenUrl) return form.tokenUrl;
    // Never an address with an empty segment: the check asks for the tenant instead.
    if (form.tenant.empty() && NeedsTenant(facts.tokenUrl)) return {};
    return ProviderAddress(facts.tokenUrl, form.tenant);
}

SettingsForm LoadForm(const SettingReader& read) {
    auto text = [&](const wchar_t* name) { return read(name).value_or(L""); };
    auto present = [&](const wchar_t* name) {
        auto value = read(name);
        return value && !value->empty();
    };
    SettingsForm form;
    form.server = text(kServerAddress);
    form.provider = ProviderOfServer(form.server);
    form.tokenUrl = text(kOAuthTokenUrl);
    // Mail through an API needs no mail server: the token address then tells the provider.
    if (form.provider == Provider::Other && form.server.empty()) {
        if (!TenantOf(form.tokenUrl).empty()) {
            form.provider = Provider::Microsoft365;
        } else if (Lower(form.tokenUrl) == FactsOf(Provider::Google).tokenUrl) {
            form.provider = Provider::Google;
        }
    }
    // Every value by the rule the mail job reads it with (settings_values.h): " 587" shows as 587.
    if (auto port = read(kPort); port && !port->empty()) form.port = std::to_wstring(PortSetting(port));
    // Missing means STARTTLS, as for the mail sender; a form the window has no choice for stays.
    // Read as the mail job reads it (" 1" is 1); a number the window has no choice for stays as stored.
    if (auto tls = read(kSslStartTls)) {
        switch (StartTlsSetting(tls)) {
        case 0: form.connection = Connection::Plain; break;
        case 1: form.connection = Connection::StartTls; break;
        case 2: form.connection = Connection::Smtps; break;
        default:
            form.connection = Connection::AsStored;
            form.connectionAsStored = *tls;
            break;
        }
    }
    form.caFile = text(kSslCaFile);
    form.user = text(kUser);
    form.password.stored = present(kPassword);
    form.tenant = TenantOf(form.tokenUrl);
    form.clientId = text(kOAuthClientId);
    form.clientSecret.stored = present(kOAuthClientSecret);
    form.scope = text(kOAuthScope);
    form.refreshToken.stored = present(kOAuthRefreshToken);
    if (SignInSetting(read(kAuth))) {
        if (form.clientId.empty()) {
            form.signIn = SignInKind::Password;
        } else {
            // Without a refresh token yet (stored "OAuth as a user" before its sign-in, or settings
            // imported from another desktop), a scope that asks for one (offline_access), or the token
            // address of a provider that has no app-only sign-in (Google's), still says a user signs in.
            const ProviderFacts& google = FactsOf(Provider::Google);
            const bool asksForUser = (L" " + form.scope + L" ").find(L" offline_access ") != std::wstring::npos ||
                                     (!google.appOnlyScope && google.tokenUrl && Lower(form.tokenUrl) == google.tokenUrl);
            form.signIn = form.refreshToken.stored || asksForUser ? SignInKind::OAuthUser : SignInKind::OAuthAppOnly;
        }
    }
    form.sender = text(kSender);
    form.csv = text(kCsv);
    form.log = text(kLog);
    form.mailApi = text(kMailApi);
    form.mailApiUrl = text(kMailApiUrl);
    const ProxyChoice proxy = ProxySettingOf(read(kProxy));
    form.proxy = proxy.kind;
    form.proxyAddress = proxy.address;
    form.proxyUser = text(kProxyUser);
    form.proxyPassword.stored = present(kProxyPassword);
    return form;
}

SettingsForm LoadForm(const SettingReader& stored, const SettingReader& policy) {
    SettingsForm form = LoadForm(SettingsInForce(stored, policy));
    form.byPolicy = SetByPolicy(policy);
    return form;
}

SettingsForm LoadFormInForce() { return LoadForm(ReadSetting, ReadPolicySetting); }

std::wstring PolicyNote(const SettingsForm& form) {
    std::vector<std::wstring> labels;
    for (const std::wstring& name : form.byPolicy) {
        const SettingValue* value = FindSettingValue(name.c_str());
        if (!value || !value->label) continue;
        // Two values behind one field (the token address and the client's) are named once.
        if (std::find(labels.begin(), labels.end(), value->label) == labels.end()) labels.push_back(value->label);
    }
    if (labels.empty()) return {};
    return L"Set by your organization's policy: " + ListedInWords(labels) + L".";
}

std::wstring ListedInWords(const std::vector<std::wstring>& names) {
    std::wstring list;
    for (size_t i = 0; i < names.size(); ++i) {
        list += i == 0 ? L"" : i + 1 == names.size() ? L" and " : L", ";
        list += names[i];
    }
    return list;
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
    values[kMailApi] = form.mailApi.text();
    values[kMailApiUrl] = form.mailApiUrl;
    switch (form.proxy) {
    case ProxyKind::System: values[kProxy] = L""; break;
    case ProxyKind::Direct: values[kProxy] = L"direct"; break;
    case ProxyKind::ThisOne: values[kProxy] = TrimmedText(form.proxyAddress); break;
    }
    values[kProxyUser] = form.proxyUser;
    if (auto password = SecretValue(form.proxyPassword)) values[kProxyPassword] = *password;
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
        if (std::find(now.byPolicy.begin(), now.byPolicy.end(), name) != now.byPolicy.end()) continue;
        auto old = before.find(name);
        if (old == before.end() || old->second != value->second) changes.emplace_back(name, value->second);
    }
    return changes;
}

std::wstring ApplyProvider(SettingsForm& form, Provider provider, const PublisherClients& clients) {
    if (provider == form.provider) return {};
    const ProviderFacts& previous = FactsOf(form.provider);
    const SettingsForm before = form;
    // A client, its secrets and its addresses are issued by one provider and mean nothing to another.
    for (std::wstring* field : {&form.clientId, &form.tenant, &form.tokenUrl, &form.scope, &form.caFile}) field->clear();
    for (SecretField* secret : {&form.clientSecret, &form.refreshToken}) {
        secret->typed.clear();
        secret->clear = secret->stored;
    }
    if (previous.smtpServer && Lower(form.server) == previous.smtpServer) form.server.clear();
    form.mailApiUrl.clear();
    form.provider = provider;
    if (form.mailApi.way() != MailWay::Unknown && !MailWayIsAChoice(form)) form.mailApi = MailApiText();
    const ProviderFacts& facts = FactsOf(provider);
    if (facts.smtpServer) {
        form.server = facts.smtpServer;
        form.port = facts.smtpPort;
        form.connection = Connection::StartTls;
        form.signIn = SignInKind::OAuthUser;
        // The publisher's app: the office signs in with the mailbox alone (a tenant of its own may
        // replace Microsoft's tenant of any work or school account).
        if (provider == Provider::Microsoft365 && !clients.microsoftClientId.empty()) {
            form.clientId = clients.microsoftClientId;
            form.tenant = kWorkOrSchoolTenant;
        } else if (provider == Provider::Google && !clients.googleClientId.empty()) {
            form.clientId = clients.googleClientId;
        }
        form.tokenUrl = TokenUrlFor(form);
        ApplySignIn(form, form.signIn);
    }

    // What held something before and is empty now, by the window's labels.
    std::vector<std::wstring> emptied;
    auto note = [&](const std::wstring& was, const std::wstring& is, const wchar_t* label) {
        if (!was.empty() && is.empty()) emptied.push_back(label);
    };
    auto noteSecret = [&](const SecretField& was, const SecretField& is, const wchar_t* label) {
        if ((was.stored || !was.typed.empty()) && !was.clear && (is.clear || !is.stored)) emptied.push_back(label);
    };
    note(before.tenant, form.tenant, L"Tenant ID");
    note(before.caFile, form.caFile, L"CA file");
    note(before.tokenUrl, form.tokenUrl, L"Token address");
    note(before.clientId, form.clientId, L"Client ID");
    noteSecret(before.clientSecret, form.clientSecret, L"Client secret");
    note(before.scope, form.scope, L"Scope");
    noteSecret(before.refreshToken, form.refreshToken, L"Refresh token");
    note(before.mailApiUrl, form.mailApiUrl, L"API address");
    if (emptied.empty()) return {};
    const std::wstring list = ListedInWords(emptied);
    const bool one = emptied.size() == 1;
    return L"Provider changed: the previous provider's " + list + (one ? L" is" : L" are") +
           L" emptied here; OK or Apply stores " + (one ? L"it" : L"them") + L" empty.";
}

namespace {

// The form's secret for a field (const or not, as the form), or null.
template <class Form>
auto SecretOf(Form& form, Field field) -> decltype(&form.password) {
    switch (field) {
    case Field::Password: return &form.password;
    case Field::ClientSecret: return &form.clientSecret;
    case Field::RefreshToken: return &form.refreshToken;
    default: return nullptr;
    }
}

std::vector<Field> SecretsUsedBy(SignInKind kind, Provider provider) {
    switch (kind) {
    case SignInKind::Password: return {Field::Password};
    case SignInKind::OAuthAppOnly: return {Field::ClientSecret};
    case SignInKind::OAuthUser:
        if (FactsOf(provider).publicClient) return {Field::RefreshToken};
        return {Field::ClientSecret, Field::RefreshToken};
    case SignInKind::None: break;
    }
    return {};
}

const wchar_t* SecretName(Field field) {
    switch (field) {
    case Field::Password: return L"password";
    case Field::ClientSecret: return L"client secret";
    case Field::RefreshToken: return L"refresh token";
    default: return L"";
    }
}

}  // namespace

std::vector<Field> SecretsLeftBehind(const SettingsForm& form, SignInKind left) {
    std::vector<Field> behind;
    if (left == form.signIn) return behind;
    const std::vector<Field> used = SecretsUsedBy(form.signIn, form.provider);
    for (Field field : SecretsUsedBy(left, form.provider)) {
        if (std::find(used.begin(), used.end(), field) != used.end()) continue;
        if (field == Field::RefreshToken && form.signIn == SignInKind::OAuthAppOnly) continue;
        const SecretField& secret = *SecretOf(form, field);
        if ((secret.stored || !secret.typed.empty()) && !secret.clear) behind.push_back(field);
    }
    return behind;
}

std::wstring ClearSecretsQuestion(const std::vector<Field>& secrets) {
    std::wstring list;
    for (size_t i = 0; i < secrets.size(); ++i) {
        list += i == 0 ? L"the " : i + 1 == secrets.size() ? L" and the " : L", the ";
        list += SecretName(secrets[i]);
    }
    const bool one = secrets.size() == 1;
    return L"The sign-in chosen no longer uses " + list + L". Clear " + (one ? L"it" : L"them") +
           L"? OK or Apply then stores " + (one ? L"it" : L"them") + L" empty; No keeps " + (one ? L"it." : L"them.");
}

void ClearSecrets(SettingsForm& form, const std::vector<Field>& secrets) {
    for (Field field : secrets) {
        if (SecretField* secret = SecretOf(form, field)) {
            secret->typed.clear();
            secret->clear = secret->stored;
        }
    }
}

void ApplySignIn(SettingsForm& form, SignInKind kind) {
    form.signIn = kind;
    // A scope of the table, for any of the ways, follows the choice; one typed by hand stays.
    bool preset = form.scope.empty();
    for (MailWay way : {MailWay::Smtp, MailWay::Graph, MailWay::Gmail}) {
        const SignInScopes scopes = ScopesFor(form.provider, way);
        for (const wchar_t* scope : {scopes.appOnly, scopes.user}) preset = preset || (scope && form.scope == scope);
    }
    if (!preset) return;
    const SignInScopes scopes = ScopesFor(form.provider, form.mailApi.way());
    if (kind == SignInKind::OAuthAppOnly) {
        form.scope = scopes.appOnly ? scopes.appOnly : L"";
    } else if (kind == SignInKind::OAuthUser) {
        form.scope = scopes.user ? scopes.user : L"";
    }
}

std::wstring ApplyMailWay(SettingsForm& form, const std::wstring& mailApi) {
    const MailApiText chosen(mailApi);
    const bool otherWay = chosen.way() != form.mailApi.way();
    form.mailApi = chosen;
    ApplySignIn(form, form.signIn);
    if (!otherWay || form.mailApiUrl.empty()) return {};
    form.mailApiUrl.clear();
    return L"Send through changed: the previous way's API address is emptied here; OK or Apply stores it empty.";
}

std::wstring ApiAddressNote(const SettingsForm& form) {
    if (form.mailApi.way() == MailWay::Unknown || form.mailApiUrl.empty()) return {};
    const wchar_t* own = OwnApiUrl(form.mailApi.way());
    if (!own) return {};
    const std::string origin = OriginOf(Utf8FromWide(form.mailApiUrl));
    if (!origin.empty() && origin == OriginOf(Utf8FromWide(own))) return {};
    return L"API address: " + FilterLineText(form.mailApiUrl) + L" is not the API's own address (" + own +
           L"); the mail and the access token go there. Empty the field to send to the API's own address.";
}

std::vector<MailWay> MailWayChoices(const SettingsForm& form) { return MailWaysOffered(form.provider); }

bool MailWayIsAChoice(const SettingsForm& form) {
    if (form.mailApi.way() == MailWay::Unknown) return false;
    const std::vector<MailWay> choices = MailWayChoices(form);
    return std::find(choices.begin(), choices.end(), form.mailApi.way()) != choices.end();
}

std::wstring MailApiFor(MailWay way, const SettingsForm& loaded) {
    if (loaded.mailApi.way() == way) return loaded.mailApi.text();
    return MailApiValue(way);
}

bool IsFaxGatewayAddress(const std::wstring& address) {
    const size_t at = address.rfind(L'@');
    if (at == std::wstring::npos) return false;
    // The domain as a mail server routes it: any case, the full-width forms and the other dots
    // that name resolution maps to plain ones (UTS 46), and the root's trailing dot (or dots).
    std::wstring domain;
    for (wchar_t c : address.substr(at + 1)) {
        if (c >= 0xFF01 && c <= 0xFF5E) c = static_cast<wchar_t>(c - 0xFF01 + L'!');
        if (c == 0x3002 || c == 0xFF61) c = L'.';
        domain += c;
    }
    while (!domain.empty() && domain.back() == L'.') domain.pop_back();
    return Lower(domain) == kFaxGatewayDomain;
}

FileFacts SystemFileFacts() {
    FileFacts facts;
    facts.isFolder = [](const std::wstring& path) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    };
    facts.isFile = [](const std::wstring& path) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    };
    facts.holdsPemCertificate = [](const std::wstring& path) {
        // A CA file is small; a few MB are read at most.
        unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return false;
        std::string bytes(4 * 1024 * 1024, '\0');
        DWORD read = 0;
        if (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) return false;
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

    // Through an API the mail server and its port are not used.
    const MailWay way = now.mailApi.way();
    const bool api = way == MailWay::Graph || way == MailWay::Gmail;
    if (!api && isChanged(kServerAddress) && now.server.empty()) {
        problems.push_back({Field::Server, L"Server: enter the name of the mail server."});
    }
    if (!api && isChanged(kPort)) {
        const bool digits = !now.port.empty() && now.port.size() <= 5 &&
                            std::all_of(now.port.begin(), now.port.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
        const int port = digits ? DecimalValue(now.port) : 0;
        if (port < 1 || port > 65535) problems.push_back({Field::Port, L"Port: enter a number from 1 to 65535."});
    }
    if (api && (isChanged(kMailApi) || signInChanged)) {
        // The APIs take nothing but their own OAuth tokens; Gmail's only from a user's sign-in.
        if (now.mailApi.way() == MailWay::Gmail && now.signIn != SignInKind::OAuthUser) {
            problems.push_back({Field::MailWay, L"Send through: the Gmail API takes only the sign-in \"OAuth as a "
                                                L"user\": choose it on the page Sign-in."});
        } else if (!IsOAuth(now.signIn)) {
            problems.push_back({Field::MailWay, L"Send through: Microsoft Graph takes only an OAuth sign-in: choose "
                                                L"\"OAuth, app-only\" or \"OAuth as a user\" on the page Sign-in."});
        }
    }
    // A bearer token goes only over TLS: with plain SMTP every fax would be refused before it is sent.
    if (!api && IsOAuth(now.signIn) && now.connection == Connection::Plain && (signInChanged || isChanged(kSslStartTls))) {
        problems.push_back({Field::Connection, L"Connection: an OAuth sign-in is never sent over plain SMTP; choose "
                                               L"\"STARTTLS, TLS required\" or \"TLS from the first byte (SMTPS)\"."});
    }
    if (isChanged(kSslCaFile) && !now.caFile.empty() && !files.holdsPemCertificate(now.caFile)) {
        problems.push_back({Field::CaFile, L"CA file: the file does not exist or holds no PEM certificate."});
    }
    if (now.signIn != SignInKind::None && (isChanged(kUser) || signInChanged)) {
        if (IsOAuth(now.signIn) ? !LooksLikeAddress(now.user) : now.user.empty()) {
            problems.push_back({Field::User, IsOAuth(now.signIn)
                                                 ? L"User: enter the mailbox's e-mail address (with \"@\" and \".\")."
                                                 : L"User: enter the log-in name."});
        } else if (!InvisibleCharacterProblem(now.user).empty()) {
            problems.push_back({Field::User, L"User: " + InvisibleCharacterProblem(now.user)});
        } else if (IsOAuth(now.signIn) && !AddressLengthProblem(now.user).empty()) {
            problems.push_back({Field::User, L"User: " + AddressLengthProblem(now.user)});
        }
    }
    if (now.signIn == SignInKind::Password && (signInChanged || isChanged(kPassword)) &&
        !SecretWillBeSet(now.password)) {
        problems.push_back({Field::Password, L"Password: type the password (none is stored)."});
    }
    bool tokenUrlAccepted = true;
    if (IsOAuth(now.signIn)) {
        const bool tenantMissing = now.tenant.empty() && NeedsTenant(FactsOf(now.provider).tokenUrl);
        if ((signInChanged || isChanged(kOAuthTokenUrl)) && tenantMissing) {
            problems.push_back({Field::Tenant, L"Tenant ID: enter the directory (tenant) ID."});
        } else if ((signInChanged || isChanged(kOAuthTokenUrl)) && !IsHttpsAddress(now.tokenUrl)) {
            problems.push_back({Field::TokenUrl, L"Token address: enter an address that begins with https://."});
        }
        tokenUrlAccepted = !tenantMissing && IsHttpsAddress(now.tokenUrl);
        if ((signInChanged || isChanged(kOAuthClientId)) && now.clientId.empty()) {
            problems.push_back({Field::ClientId, L"Client ID: enter the application (client) ID."});
        }
    }
    // A stored client secret is never sent to another token address than the one it was stored
    // with, so it does not stay behind when that address changes (once the address itself is right).
    if (isChanged(kOAuthTokenUrl) && tokenUrlAccepted && now.clientSecret.stored && !SecretValue(now.clientSecret)) {
        problems.push_back({Field::ClientSecret, L"Client secret: the token address changed; type the client secret "
                                                 L"for the new address, or tick its \"Clear\"."});
    }
    // "OAuth as a user" without a refresh token is no problem to store: the token comes from "Sign in..."
    // (SavedNote says so).
    if (isChanged(kSender) && !LooksLikeAddress(now.sender)) {
        problems.push_back({Field::Sender, L"Sender: enter an e-mail address with \"@\" and \".\"."});
    } else if (isChanged(kSender) && !InvisibleCharacterProblem(now.sender).empty()) {
        problems.push_back({Field::Sender, L"Sender: " + InvisibleCharacterProblem(now.sender)});
    } else if (isChanged(kSender) && !AddressLengthProblem(now.sender).empty()) {
        problems.push_back({Field::Sender, L"Sender: " + AddressLengthProblem(now.sender)});
    }
    // A file the window names by a full path can have its folder made; a bare name has none.
    auto checkFolder = [&](const wchar_t* name, const std::wstring& path, Field field, const wchar_t* label) {
        if (!isChanged(name) || path.empty() || !folderMissing(path)) return;
        const std::wstring folder = FolderOf(path);
        if (folder.empty()) {
            problems.push_back({field, std::wstring(label) + L": enter the file's full path, with its folder."});
        } else {
            problems.push_back({field, std::wstring(label) + L": the folder \"" + folder + L"\" does not exist.", folder});
        }
    };
    // The address book: the fax prompt can save no entry to a book that is not there, so a missing
    // one is offered to be made, empty, whether its path was typed now or stored before.
    if (!now.csv.empty() && !FolderOf(now.csv).empty()) {
        const std::wstring folder = FolderOf(now.csv);
        const bool asStored = !isChanged(kCsv);
        if (files.isFolder(now.csv)) {
            // Nothing to make: the fax prompt cannot read or write a folder as its book.
            problems.push_back({Field::Csv, L"Address book: \"" + now.csv + L"\" is a folder; enter the path of the "
                                                                             L"address book's file (a .csv file) in it."});
        } else if (!files.isFolder(folder)) {
            problems.push_back({Field::Csv, L"Address book: the folder \"" + folder + L"\" does not exist.", folder,
                                now.csv, asStored});
        } else if (!files.isFile(now.csv)) {
            problems.push_back(
                {Field::Csv, L"Address book: the file \"" + now.csv + L"\" does not exist.", L"", now.csv, asStored});
        }
    } else {
        checkFolder(kCsv, now.csv, Field::Csv, L"Address book");
    }
    if (isChanged(kLog) && !now.log.empty() && files.isFolder(now.log)) {
        problems.push_back({Field::Log, L"Mail log: \"" + now.log + L"\" is a folder; enter the path of the log's file in it."});
    } else {
        checkFolder(kLog, now.log, Field::Log, L"Mail log");
    }
    // "This proxy:" without an address would store the system's choice.
    if (now.proxy == ProxyKind::ThisOne && (isChanged(kProxy) || loaded.proxy != now.proxy)) {
        const std::wstring address = TrimmedText(now.proxyAddress);
        if (address.empty()) {
            problems.push_back({Field::Proxy, L"Proxy: enter the proxy's address, http://host:port."});
        } else if (!ProxyChoiceProblem(Utf8FromWide(address)).empty()) {
            problems.push_back({Field::Proxy, L"Proxy: enter the proxy's address as http://host:port, without a user "
                                              L"name (that goes under Proxy user) or a path."});
        }
    }
    // The proxy's account goes to the proxy named here alone, never to one the system chose.
    const bool proxyChanged = isChanged(kProxyUser) || isChanged(kProxy) || loaded.proxy != now.proxy;
    if (now.proxy == ProxyKind::System && !now.proxyUser.empty() && proxyChanged) {
        problems.push_back({Field::ProxyUser, L"Proxy user: the proxy's user and password go only to a proxy named "
                                              L"under \"This proxy:\". Choose it and enter the proxy's address, or "
                                              L"leave Proxy user empty (the Windows sign-in)."});
    } else if (now.proxy == ProxyKind::ThisOne && !now.proxyUser.empty() && proxyChanged &&
        !SecretWillBeSet(now.proxyPassword)) {
        problems.push_back({Field::ProxyPassword, L"Proxy password: type the proxy's password (none is stored)."});
    }
    return problems;
}

std::wstring SavedNote(const SettingsForm& stored) {
    std::wstring note = L"Saved.";
    if (stored.signIn == SignInKind::OAuthUser && !stored.refreshToken.stored) {
        note += L" No refresh token is stored yet: press \"Sign in...\" on the page Sign-in and sign in as the "
                L"mailbox's user; faxes go out after that.";
    }
    return note;
}

SettingReader FormReader(const SettingsForm& form, const SettingReader& read) {
    return [values = FormValues(form), read](const wchar_t* name) -> std::optional<std::wstring> {
        auto value = values.find(name);
        if (value != values.end()) return value->second;
        if (std::wstring(name) == kOAuthClientSecret && values.at(kOAuthTokenUrl) != read(kOAuthTokenUrl).value_or(L"")) {
            return std::wstring();
        }
        return read(name);
    };
}

namespace {

// The value proxy of the values as its reading rule gives it.
std::string ProxyChoiceOf(const SettingReader& values) { return Utf8FromWide(ProxyText(ProxySettingOf(values(kProxy)))); }

}  // namespace

ProxySetting FormsProxy(const SettingsForm& form, const SettingReader& read) {
    const SettingReader values = FormReader(form, read);
    ProxySetting proxy{ProxyChoiceOf(values),
                       Utf8FromWide(values(kProxyUser).value_or(L"")), "",
                       FlagSetting(values(kProxyWindowsSignIn))};
    if (!proxy.user.empty()) {
        std::wstring password = values(kProxyPassword).value_or(L"");
        proxy.password = Utf8FromWide(password);
        Wipe(password);
    }
    return proxy;
}

ProxyWay FormsProxyWay(const SettingsForm& form, const SettingReader& read) {
    return ReadProxyWay(ProxyChoiceOf(FormReader(form, read)));
}

TestMailJob MakeTestMail(const SettingsForm& form, const std::wstring& to, const SettingReader& read) {
    TestMailJob job;
    job.mail.sender = form.sender;
    job.mail.recipients = {to};
    job.mail.subject = L"Kestrova Fax test mail";
    job.mail.body = L"This is a test mail from KestrovaSettings. The mail settings of this computer work.\r\n";
    MailSettings settings = ReadMailSettings(FormReader(form, read));
    job.server = std::move(settings.server);
    job.signIn = std::move(settings.signIn);
    // A refresh token typed here and not yet stored is presented as typed; its rotation is stored in
    // place of what the store holds, as the person asked for with typing it.
    if (job.signIn.oauth && SecretValue(form.refreshToken) && !form.refreshToken.clear) {
        job.signIn.oauth->refreshTokenFrom = RefreshTokenFrom::Typed;
    }
    return job;
}

std::wstring SecretStateText(const SecretField& field) {
    if (!field.typed.empty() && !field.clear) return L"Will be stored";
    return field.stored ? L"Stored" : L"Not stored";
}

namespace {

// What the console's and the window's lines of an outcome begin with: a rotated refresh token that
// could not be stored, then, for a sent mail, the line that says so (and nothing follows).
std::vector<std::wstring> FirstOutcomeLines(const SendOutcome& outcome, const std::wstring& sentTo) {
    std::vector<std::wstring> lines;
    if (outcome.newRefreshTokenNotKept != 0) {
        lines.push_back(L"The new refresh token from the provider could not be stored (error " +
                        std::to_wstring(outcome.newRefreshTokenNotKept) + L"): sign in again.");
    }
    if (outcome.newerRefreshTokenStays) {
        lines.push_back(L"The new refresh token from the provider was not stored: another program stored a newer one "
                        L"meanwhile, and that one stays.");
    }
    if (outcome.sent) {
        const std::wstring from = outcome.proxySource.empty() ? L"" : L" (" + outcome.proxySource + L")";
        const std::wstring through = outcome.proxy.empty() ? (from.empty() ? L"" : L" directly" + from)
                                                           : L" through the proxy " + outcome.proxy + from;
        lines.push_back(FilterLineText((sentTo.empty() ? L"Sent" : L"Sent to " + sentTo) + through + L"."));
    }
    return lines;
}

std::wstring FailureDescription(const SendOutcome& outcome) {
    return FilterLineText(outcome.description.empty() ? L"the mail layer gave no description of the failure"
                                                      : outcome.description);
}

}  // namespace

std::vector<std::wstring> OutcomeLines(const SendOutcome& outcome, const std::wstring& sentTo) {
    std::vector<std::wstring> lines = FirstOutcomeLines(outcome, sentTo);
    if (outcome.sent) return lines;
    lines.push_back(L"Not sent: " + FailureDescription(outcome));
    if (!outcome.advice.empty()) lines.push_back(FilterLineText(WideFromAnsi(outcome.advice)));
    return lines;
}

std::vector<std::wstring> WindowOutcomeLines(const SendOutcome& outcome, const std::wstring& sentTo) {
    std::vector<std::wstring> lines = FirstOutcomeLines(outcome, sentTo);
    if (outcome.sent) return lines;
    for (std::wstring& line : WindowFailureLines(outcome.facts, FailureDescription(outcome))) lines.push_back(std::move(line));
    return lines;
}

UserSignInRequest SignInRequestFor(const SettingsForm& form, const SettingReader& read, const PublisherClients& clients) {
    UserSignInRequest request;
    // The token address the page Sign-in shows, which the jobs will use: one address on screen. The
    // provider's own only where the field is empty.
    request.tokenUrl = form.tokenUrl.empty() ? TokenUrlFor(form) : form.tokenUrl;
    request.clientId = form.clientId;
    // The stored secret goes only to the token address it was stored with.
    const bool storedSecretFits = read(kOAuthTokenUrl).value_or(L"") == request.tokenUrl;
    request.clientSecret = form.clientSecret.clear ? std::wstring()
                           : !form.clientSecret.typed.empty() ? form.clientSecret.typed
                           : storedSecretFits                 ? read(kOAuthClientSecret).value_or(L"")
                                                              : std::wstring();
    // The publisher's own client brings its secret (never stored: not "typed").
    request.clientSecret = ClientSecretFor(request.tokenUrl, request.clientId, request.clientSecret, clients);
    request.caFile = form.caFile;
    // The sign-in's requests take the proxy the window shows.
    request.proxy = FormsProxy(form, read);
    request.scope = form.scope;
    request.user = form.user;
    const ProviderFacts& facts = FactsOf(form.provider);
    request.authorizationOptions = facts.authorizationOptions;
    if (form.provider == Provider::Other) return request;  // the person chooses the way and the address
    // The provider's first way, until the person chooses another.
    const SignInWay first = SignInWaysFor(form).front();
    request.flow = first.flow;
    request.signInUrl = first.address;
    if (facts.userInfoUrl) request.userInfoUrl = facts.userInfoUrl;
    // The app-only scope means nothing to a user's sign-in.
    const SignInScopes scopes = ScopesFor(form.provider, form.mailApi.way());
    if (request.scope.empty() || (scopes.appOnly && request.scope == scopes.appOnly)) {
        request.scope = scopes.user ? scopes.user : facts.userScope;
    }
    // So that the provider names the mailbox that signed in.
    request.askForAccount = true;
    // Microsoft answers AADSTS700025 to any secret a public client presents, the app-only
    // sign-in's included.
    if (facts.publicClient) {
        request.publicClient = true;
        request.clientSecret.clear();
    }
    return request;
}

std::vector<SignInWay> SignInWaysFor(const SettingsForm& form) {
    std::vector<SignInWay> ways;
    if (form.provider == Provider::Other) return ways;
    const ProviderFacts& facts = FactsOf(form.provider);
    // Without the tenant a Microsoft address has none: the window asks for the tenant first.
    auto address = [&](const wchar_t* pattern) {
        return form.tenant.empty() && NeedsTenant(pattern) ? std::wstring() : ProviderAddress(pattern, form.tenant);
    };
    if (facts.offersBrowser) ways.push_back({SignInFlow::Browser, address(facts.authorizationUrl)});
    if (facts.offersDeviceCode) ways.push_back({SignInFlow::DeviceCode, address(facts.deviceUrl)});
    return ways;
}

// Brings the window's two forms up to date after a sign-in that wrote to the store itself. Each
// value written is copied into both, so it no longer counts as a change; fields not named keep the
// person's unsaved edits.
void TakeStoredValues(const std::vector<std::wstring>& written, const SettingsForm& stored, SettingsForm& loaded,
                      SettingsForm& now) {
    // Takes a pointer to a member, so one lambda serves texts, secrets and the sign-in kind alike.
    // A secret is copied as a whole, so text typed for it gives way to the loaded field, which
    // holds none.
    auto take = [&](auto member) {
        loaded.*member = stored.*member;
        now.*member = stored.*member;
    };
    for (const std::wstring& name : written) {
        if (name == kOAuthTokenUrl) {
            take(&SettingsForm::tokenUrl);
            // The tenant has no stored value of its own; LoadForm derives it from the token
            // address, so it has to follow that address.
            take(&SettingsForm::tenant);
        } else if (name == kOAuthClientId) {
            take(&SettingsForm::clientId);
        } else if (name == kOAuthScope) {
            take(&SettingsForm::scope);
        } else if (name == kOAuthClientSecret) {
            take(&SettingsForm::clientSecret);
        } else if (name == kOAuthRefreshToken) {
            take(&SettingsForm::refreshToken);
        } else if (name == kUser) {
            take(&SettingsForm::user);
        }
        // The sign-in's kind follows from auth, the client and the refresh token together.
        if (name == kAuth || name == kOAuthClientId || name == kOAuthRefreshToken) take(&SettingsForm::signIn);
    }
}

}  // namespace kestrova
