// The settings window without the window: what it shows for the stored values, what a person's
// changes mean for the store, the checks before Save, and the test mail's job. Plain data and plain
// functions, so every rule here is tested without a window.
#pragma once

#include "mail.h"
#include "mail_address.h"
#include "providers.h"
#include "settings.h"
#include "user_signin.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// The three connection kinds, and a stored SSL_starttls the window does not know (kept as stored).
enum class Connection { Plain, StartTls, Smtps, AsStored };
enum class SignInKind { None, Password, OAuthAppOnly, OAuthUser };

// A secret's field: it starts empty, whatever is stored. Typing replaces the stored value; Clear
// stores it empty. The stored value itself never comes into the form.
struct SecretField {
    bool stored = false;  // a non-empty value is stored
    std::wstring typed;
    bool clear = false;
};

// mail_api as the form holds it: the text as stored (kept as it is unless another way is chosen) and
// the way it names, read once by the value's rule (MailWaySetting) whenever the text is given.
class MailApiText {
public:
    MailApiText() = default;
    // Not explicit: wherever the form is given a text of mail_api, its way is read with it.
    MailApiText(std::wstring text) : text_(std::move(text)), way_(MailWaySetting(text_)) {}
    MailApiText(const wchar_t* text) : MailApiText(std::wstring(text)) {}
    const std::wstring& text() const { return text_; }
    MailWay way() const { return way_; }
    bool operator==(const std::wstring& text) const { return text_ == text; }

private:
    std::wstring text_;
    MailWay way_ = MailWay::Smtp;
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
    // The way the mail leaves (mail_api: empty SMTP, graph, gmail) and the API's address
    // (mail_api_url), as stored; the sign-in's scopes follow the way.
    MailApiText mailApi;
    std::wstring mailApiUrl;
    // The proxy (proxy: its address for ThisOne) and the proxy's sign-in (proxy_user,
    // proxy_password), for the system's proxy as for one named here.
    ProxyKind proxy = ProxyKind::System;
    std::wstring proxyAddress, proxyUser;
    SecretField proxyPassword;
    // The values an administrator's policy sets: shown as the policy has them, read-only, and never
    // stored by the window.
    std::vector<std::wstring> byPolicy;
};

// The form for the values stored now.
SettingsForm LoadForm(const SettingReader& read);
// The form for the values in force: a policy's value before the stored one (SettingsInForce), and
// the names the policies set in byPolicy.
SettingsForm LoadForm(const SettingReader& stored, const SettingReader& policy);
// The window's form on this machine: LoadForm(ReadSetting, ReadPolicySetting).
SettingsForm LoadFormInForce();

// Names as a sentence lists them: "a", "a and b", "a, b and c".
std::wstring ListedInWords(const std::vector<std::wstring>& names);

// The line that names the fields a policy sets, by their labels ("Set by your organization's
// policy: Server, Port and Proxy."), or empty when none is.
std::wstring PolicyNote(const SettingsForm& form);

// What the form says each value it has an opinion on should hold. A secret nobody typed or cleared,
// and a choice still showing a stored form the window does not know, have no opinion.
std::map<std::wstring, std::wstring> FormValues(const SettingsForm& form);

// The values Save writes: those where the form now says something else than it said when it was
// loaded, except those a policy sets. Everything the person did not change stays as it is, byte for
// byte, whatever its form.
std::vector<std::pair<std::wstring, std::wstring>> ChangedValues(const SettingsForm& loaded, const SettingsForm& now);

// Choosing another provider than form.provider: what belonged to the previous one (client ID,
// client secret, refresh token, tenant, token address, scope, CA file, its mail server, its API's
// address) is emptied, stored secrets ticked to be stored empty, and a way for the mail the new
// provider does not offer goes back to SMTP; a provider of the table then fills in its server, port,
// STARTTLS, "OAuth as a user" with its scope and token address, and, where the build carries the
// publisher's own client for it (clients), its client ID: Microsoft 365's with the tenant of any
// work or school account, Google's (whose secret goes with it unstored, ClientSecretFor). Returns
// the one line that tells the person what was emptied, or empty when nothing was.
std::wstring ApplyProvider(SettingsForm& form, Provider provider, const PublisherClients& clients = BuiltInClients());
// A sign-in kind chosen: the scope of the table follows it and the way the mail leaves (Microsoft
// 365's app-only scope for the app-only sign-in, the user's scope for a user's; Microsoft Graph's or
// the Gmail API's when mail_api names them); a scope typed by hand stays.
void ApplySignIn(SettingsForm& form, SignInKind kind);
// A way for the mail chosen (the value of mail_api): the scope of the table follows it as above, and
// an API address (mail_api_url) belongs to the way it was given for, so another way empties it.
// Returns the one line that tells the person so, or empty when nothing was emptied.
std::wstring ApplyMailWay(SettingsForm& form, const std::wstring& mailApi);
// When the form's way is an API and its API address is on another origin (scheme, host, port) than
// that API's own address in the providers' table, the line that names it, so that nobody sends the
// mail and the access token there unseen; empty otherwise.
std::wstring ApiAddressNote(const SettingsForm& form);
// What "Send through" offers for the form's provider (MailWaysOffered), and whether the form's
// mail_api is one of them; a stored value it is not (an API set up by hand for another server, a
// value no way knows) is shown as stored and kept unless another is chosen.
std::vector<MailWay> MailWayChoices(const SettingsForm& form);
bool MailWayIsAChoice(const SettingsForm& form);
// mail_api once the person picks way: the text as loaded when it already names that way (in
// whatever case it was stored), else the way's own value.
std::wstring MailApiFor(MailWay way, const SettingsForm& loaded);
// The provider's token address for the form's tenant (empty while a tenant it needs is missing);
// the form's own for another server.
std::wstring TokenUrlFor(const SettingsForm& form);

// The fields the checks name; the window maps them to its controls.
enum class Field {
    Tenant, Server, Port, MailWay, CaFile, User, Password, TokenUrl, ClientId, ClientSecret, RefreshToken, Sender, Csv,
    Log, TestAddress, Proxy, ProxyUser, ProxyPassword, Connection
};

// The sign-in kind left, form.signIn the one chosen: the secrets (Field::Password,
// Field::ClientSecret, Field::RefreshToken) the kind left used and the chosen one does not, while
// one is stored or typed and not yet to be stored empty. A secret nothing uses any more should not
// stay readable in the store: the window offers to clear these. The refresh token is not among
// them for "OAuth, app-only", which stores it empty itself; the client secret counts as used by
// "OAuth as a user" unless the provider's clients are public.
std::vector<Field> SecretsLeftBehind(const SettingsForm& form, SignInKind left);
// The question that offers it ("... no longer uses the stored password. Clear it? ...").
std::wstring ClearSecretsQuestion(const std::vector<Field>& secrets);
// Yes to it: what is typed goes, and a stored one is ticked to be stored empty.
void ClearSecrets(SettingsForm& form, const std::vector<Field>& secrets);

struct Problem {
    Field field;
    std::wstring message;  // names the field as the window labels it
    // The address book's or the mail log's folder that does not exist, which the window offers to
    // make; empty for every other problem.
    std::wstring folderToMake = {};
    // The address book that does not exist, which the window offers to make as an empty book (in
    // folderToMake first, when that is missing too); empty for every other problem.
    std::wstring bookToMake = {};
    // The value as it was stored, not one the person changed: declining to have it made still
    // stores the rest.
    bool asStored = false;
};

// What the checks ask of the system, so tests can answer without files.
struct FileFacts {
    std::function<bool(const std::wstring& path)> isFolder;
    // The file exists and holds at least one PEM certificate.
    std::function<bool(const std::wstring& path)> holdsPemCertificate;
    std::function<bool(const std::wstring& path)> isFile;
};
FileFacts SystemFileFacts();

// The checks before Save, of the values the person changed (a value stored by hand in a form the
// window does not check stays as it is), in the window's order; empty when Save may go ahead.
std::vector<Problem> CheckForm(const SettingsForm& loaded, const SettingsForm& now, const FileFacts& files);

// What the window says once the form is stored: "Saved.", and for "OAuth as a user" without a
// refresh token that "Sign in..." is what brings one.
std::wstring SavedNote(const SettingsForm& stored);

// The test mail would go to the fax gateway (and so cost a fax).
bool IsFaxGatewayAddress(const std::wstring& address);

// The settings as the form has them, saved or not: what the form has an opinion on comes from the
// form, everything else (a secret nobody typed, a kept SSL_starttls) from the store through read;
// but the stored client secret only while the form's token address is the stored one.
SettingReader FormReader(const SettingsForm& form, const SettingReader& read);

// The test mail with the values as the form has them, through the same mapping as the fax job's.
using TestMailJob = MailJob;
TestMailJob MakeTestMail(const SettingsForm& form, const std::wstring& to, const SettingReader& read);

// The proxy as the form has it, saved or not, for the requests the window makes itself (the
// sign-in as a user, in SignInRequestFor's request); the test mail takes it through MakeTestMail.
ProxySetting FormsProxy(const SettingsForm& form, const SettingReader& read);

// The form's value proxy read as the job reads it: a way the job refuses (kind Refused, with its
// problem and refusal, never the value) is refused before any request of the window's.
ProxyWay FormsProxyWay(const SettingsForm& form, const SettingReader& read);

// The line of what to do for a refused value proxy.
inline constexpr const wchar_t* kProxyChoiceAdvice =
    L"what to do: set proxy to direct, to http://host:port of the office's proxy, or leave it empty for the system's "
    L"proxy";

// One attempt's outcome in the words the window and the console show: "Sent." ("Sent to ADDRESS."
// when sentTo is given), or "Not sent: " and the mail layer's description, then, when it has one,
// the "what to do" line. Each line has passed the one line filter.
std::vector<std::wstring> OutcomeLines(const SendOutcome& outcome, const std::wstring& sentTo = {});

// The test mail's outcome as the window shows it: "Sent to ADDRESS.", or the window's words of the
// outcome's facts (failure_words.h): "Not sent: " with the description, or for a failure of the
// secure connection a sentence of what is wrong with whose certificate (not trusted by this computer,
// for another name, expired, revoked) or that the secure connection could not be set up, and the
// library's own text after it as "Detail: ..."; then the "what to do" line, naming the window's
// fields by their labels. Each line has passed the one line filter.
std::vector<std::wstring> WindowOutcomeLines(const SendOutcome& outcome, const std::wstring& sentTo);

// What a secret's field says beside it: "Will be stored" once something is typed (and Clear is not
// ticked), otherwise "Stored" or "Not stored".
std::wstring SecretStateText(const SecretField& field);

// The sign-in as the window's form has it: the provider's addresses and scope from the providers'
// table, the client secret typed, or the stored one (read through read, never shown) when the
// request goes to the token address it was stored with.
// The publisher's own Google client (clients) brings its secret, which counts as not typed.
UserSignInRequest SignInRequestFor(const SettingsForm& form, const SettingReader& read,
                                   const PublisherClients& clients = BuiltInClients());
// The ways of a user's sign-in the form's provider offers, the browser first; none for another
// server, where the person chooses the way and types or looks up the address.
std::vector<SignInWay> SignInWaysFor(const SettingsForm& form);

// After a sign-in stored the values named in written, the form as loaded and the form in the window
// take those fields from stored (the store read again): Save then leaves them be, and a secret the
// sign-in wrote is no longer "typed".
void TakeStoredValues(const std::vector<std::wstring>& written, const SettingsForm& stored, SettingsForm& loaded,
                      SettingsForm& now);

}  // namespace kestrova
