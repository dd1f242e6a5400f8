// The settings form's rules without a window: what it makes of stored values, what Save writes,
// what a provider fills in, and where the test mail's secrets come from.
#include <gtest/gtest.h>

#include "microsoft365_example.h"
#include "settings_form.h"
#include "settings_values.h"

#include <map>

namespace kestrova {
namespace {

using Store = std::map<std::wstring, std::wstring>;

// The reader keeps a reference, not a copy, so the store must outlive it and later changes to the
// store are seen. A name that is not in the map gives no value, unlike one stored empty.
SettingReader ReaderOf(const Store& store) {
    return [&store](const wchar_t* name) -> std::optional<std::wstring> {
        auto value = store.find(name);
        if (value == store.end()) return std::nullopt;
        return value->second;
    };
}

// The base for several tests, which copy it before adding values. The argument is the client
// secret, which the test mail below is expected to find again.
const Store kMicrosoft365 = test::Microsoft365Example(L"Kq8~secret");

TEST(SettingsForm, ReadsTheMicrosoft365ExampleAsProviderTenantAndAppOnlySignIn) {
    const SettingsForm form = LoadForm(ReaderOf(kMicrosoft365));
    EXPECT_EQ(form.provider, Provider::Microsoft365);
    EXPECT_EQ(form.tenant, L"0b5c7f3e-1111-4a2b-9c3d-25e6f7a8b9c0");
    EXPECT_EQ(form.connection, Connection::StartTls);
    EXPECT_EQ(form.signIn, SignInKind::OAuthAppOnly);
    EXPECT_TRUE(form.clientSecret.stored);
    // The form knows that a secret is stored but does not carry its text, so nothing typed means
    // "keep what is there". The form compared with itself must therefore give no change.
    EXPECT_TRUE(form.clientSecret.typed.empty());
    EXPECT_FALSE(form.password.stored);
    EXPECT_TRUE(ChangedValues(form, form).empty());
}

// Stored by hand in forms the window has no choice for: untouched, they stay as they are.
TEST(SettingsForm, KeepsValuesInFormsItDoesNotKnowUnlessChanged) {
    // Starttls 3 has no choice in the window and loads as AsStored, while auth 2 loads as a
    // password sign-in. Neither these nor the blank in " 25" may be tidied up by a Save that
    // changes nothing.
    Store store = {{L"SSL_starttls", L"3"}, {L"auth", L"2"}, {L"port", L" 25"}, {L"server_address", L"mail.example.org"}};
    const SettingsForm loaded = LoadForm(ReaderOf(store));
    EXPECT_EQ(loaded.connection, Connection::AsStored);
    EXPECT_EQ(loaded.signIn, SignInKind::Password);
    EXPECT_TRUE(ChangedValues(loaded, loaded).empty());
    EXPECT_TRUE(CheckForm(loaded, loaded, SystemFileFacts()).empty());
    SettingsForm now = loaded;
    now.connection = Connection::Smtps;
    const auto changes = ChangedValues(loaded, now);
    // Changing the connection writes that one value and leaves the odd auth and port as they were,
    // so Save works by difference and not by writing the whole form.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], std::make_pair(std::wstring(L"SSL_starttls"), std::wstring(L"2")));
}

TEST(SettingsForm, SecretsAreWrittenOnlyWhenTypedOrCleared) {
    const SettingsForm loaded = LoadForm(ReaderOf(kMicrosoft365));
    SettingsForm now = loaded;
    // Typed text replaces the stored secret. An empty field cannot also mean "delete", so removing
    // one takes the separate clear flag, which writes an empty value.
    now.clientSecret.typed = L"new secret";
    EXPECT_EQ(ChangedValues(loaded, now),
              (std::vector<std::pair<std::wstring, std::wstring>>{{L"oauth_client_secret", L"new secret"}}));
    // Takes back the typed text first, so that the next check sees the clear flag alone.
    now.clientSecret = loaded.clientSecret;
    now.clientSecret.clear = true;
    EXPECT_EQ(ChangedValues(loaded, now),
              (std::vector<std::pair<std::wstring, std::wstring>>{{L"oauth_client_secret", L""}}));
}

// Each sign-in choice in the values the mail sender reads.
TEST(SettingsForm, SignInChoicesBecomeTheValuesTheSenderReads) {
    Store store = kMicrosoft365;
    store[L"oauth_refresh_token"] = L"1//0e-old";
    const SettingsForm loaded = LoadForm(ReaderOf(store));
    // The added refresh token alone turns the example from an app-only sign-in into a user's
    // sign-in.
    EXPECT_EQ(loaded.signIn, SignInKind::OAuthUser);
    using Changes = std::vector<std::pair<std::wstring, std::wstring>>;
    // Each row starts from the user sign-in and lists just the values that must change, in the
    // order they are written, since vectors compare by position. None writes auth 0 and leaves the
    // OAuth values stored. Password empties the client id, and app-only empties the refresh token,
    // because those values decide which sign-in is read back.
    struct Case {
        SignInKind kind;
        Changes changes;
    } cases[] = {
        {SignInKind::None, {{L"auth", L"0"}}},
        {SignInKind::Password, {{L"password", L"pw"}, {L"oauth_client_id", L""}}},
        // The client-credentials grant is the one without a refresh token.
        {SignInKind::OAuthAppOnly, {{L"oauth_refresh_token", L""}}},
        {SignInKind::OAuthUser, {}},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row, so one choice's edits do not leak into the next.
        SettingsForm now = loaded;
        now.signIn = c.kind;
        now.password.typed = c.kind == SignInKind::Password ? L"pw" : L"";
        EXPECT_EQ(ChangedValues(loaded, now), c.changes) << static_cast<int>(c.kind);
    }
}

TEST(SettingsForm, ProvidersFillInServerPortConnectionAndTokenAddress) {
    SettingsForm form;
    // The tenant has to be set before the provider is applied, because it becomes part of the
    // token address.
    form.tenant = L"contoso.onmicrosoft.com";
    ApplyProvider(form, Provider::Microsoft365);
    EXPECT_EQ(form.server, L"smtp.office365.com");
    EXPECT_EQ(form.port, L"587");
    EXPECT_EQ(form.connection, Connection::StartTls);
    EXPECT_EQ(form.tokenUrl, L"https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token");
    EXPECT_EQ(form.scope, L"https://outlook.office365.com/.default");
    // Applied to the same form on purpose: Google must replace the token address and empty the
    // scope, or Microsoft's would stay behind.
    ApplyProvider(form, Provider::Google);
    EXPECT_EQ(form.server, L"smtp.gmail.com");
    EXPECT_EQ(form.port, L"587");
    EXPECT_EQ(form.tokenUrl, L"https://oauth2.googleapis.com/token");
    EXPECT_EQ(form.scope, L"");
    ApplyProvider(form, Provider::Other);
    EXPECT_EQ(form.server, L"smtp.gmail.com");  // another server: the person's own entries stay
}

// The test mail takes a secret nobody typed from the store, a typed one as typed, a cleared one empty.
TEST(SettingsForm, TestMailTakesUntypedSecretsFromTheStore) {
    Store store = kMicrosoft365;
    store[L"oauth_refresh_token"] = L"1//0e-stored";
    SettingsForm form = LoadForm(ReaderOf(store));
    // The form holds no secret's text, so the job is given the store's reader as well and fetches
    // from it what was not typed.
    TestMailJob job = MakeTestMail(form, L"someone@example.org", ReaderOf(store));
    ASSERT_TRUE(job.signIn.oauth.has_value());
    EXPECT_EQ(job.signIn.oauth->clientSecret, L"Kq8~secret");
    EXPECT_EQ(job.signIn.oauth->refreshToken, L"1//0e-stored");
    EXPECT_EQ(job.mail.recipients, std::vector<std::wstring>{L"someone@example.org"});
    EXPECT_EQ(job.mail.sender, L"fax@contoso.com");
    // The store still holds both old secrets here, so the second job shows that typing and
    // clearing each win over the stored value, without a Save in between.
    form.clientSecret.typed = L"typed";
    form.refreshToken.clear = true;
    job = MakeTestMail(form, L"someone@example.org", ReaderOf(store));
    EXPECT_EQ(job.signIn.oauth->clientSecret, L"typed");
    EXPECT_EQ(job.signIn.oauth->refreshToken, L"");
}

TEST(SettingsForm, AddressesNeedAnAtAndADotAfterIt) {
    for (const wchar_t* good : {L"fax@contoso.com", L"a.b@c.d"}) EXPECT_TRUE(LooksLikeAddress(good)) << good;
    // Each entry breaks one rule: nothing before the @, no dot after it, a dot directly behind it
    // or at the very end, a blank, a second @, or angle brackets around the address.
    for (const wchar_t* bad : {L"", L"fax", L"fax@contoso", L"@contoso.com", L"fax@.com", L"fax@contoso.", L"a b@c.d",
                               L"a@b@c.d", L"<a@b.c>"}) {
        EXPECT_FALSE(LooksLikeAddress(bad)) << bad;
    }
    // The domain is accepted in capitals too, and it has to be the fax subdomain: an address
    // directly at the parent domain does not count.
    EXPECT_TRUE(IsFaxGatewayAddress(L"49301234567@FAX.kestrova.net"));
    EXPECT_FALSE(IsFaxGatewayAddress(L"fax@kestrova.net"));
}

// The table every program names its values by: each name once, the secrets exactly the three.
TEST(SettingValues, NamesEachValueOnceAndMarksTheThreeSecrets) {
    std::map<std::wstring, int> seen;
    std::vector<std::wstring> secrets;
    for (size_t i = 0; i < kSettingValueCount; ++i) {
        // A name not yet in the map starts at zero, so a name listed twice ends at 2 and fails
        // below.
        ++seen[kSettingValues[i].name];
        if (kSettingValues[i].secret) secrets.push_back(kSettingValues[i].name);
    }
    for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << std::string(name.begin(), name.end());
    // Compared in table order, so moving a secret within the table fails here as well as marking
    // another value as one.
    EXPECT_EQ(secrets, (std::vector<std::wstring>{L"password", L"oauth_client_secret", L"oauth_refresh_token"}));
    // A value added to the table needs this number raised, which makes a change to the set of
    // names a deliberate one.
    EXPECT_EQ(kSettingValueCount, 28u);
    EXPECT_TRUE(IsSecretSetting(L"password"));
    EXPECT_FALSE(IsSecretSetting(L"user"));
    // An unknown name gives a null pointer, which callers have to check before they use the entry.
    EXPECT_EQ(FindSettingValue(L"no_such_value"), nullptr);
}

}  // namespace
}  // namespace kestrova
