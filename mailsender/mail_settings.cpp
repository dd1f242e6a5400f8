// The one mapping from the settings store to the mail layer's server and sign-in, for the fax job
// and the settings tool's test mail alike.
#include "mail.h"

#include "settings_values.h"

namespace kestrova {

MailSettings ReadMailSettings(const SettingReader& read) {
    MailSettings settings;
    // Each value by its one rule (settings_values.h), as the settings window reads it too.
    settings.server.api = read(setting::kMailApi).value_or(L"");
    settings.server.way = MailWaySetting(settings.server.api);
    const bool smtp = settings.server.way == MailWay::Smtp;
    if (smtp) {
        if (auto server = read(setting::kServerAddress)) settings.server.address = *server;
        settings.server.port = PortSetting(read(setting::kPort));
        // TLS unless the settings turn it off.
        settings.server.startTls = StartTlsSetting(read(setting::kSslStartTls));
    } else {
        settings.server.apiUrl = read(setting::kMailApiUrl).value_or(L"");
    }
    if (SignInSetting(read(setting::kAuth))) {
        SignIn& signIn = settings.signIn;
        signIn.enabled = true;
        signIn.user = read(setting::kUser);
        // The APIs take only OAuth: the password stays in the store.
        if (smtp) signIn.password = read(setting::kPassword);
        // OAuth only when a client is named; otherwise the password sign-in as always.
        if (auto clientId = read(setting::kOAuthClientId); clientId && !clientId->empty()) {
            OAuthSignIn oauth;
            oauth.clientId = *clientId;
            oauth.tokenUrl = read(setting::kOAuthTokenUrl).value_or(L"");
            oauth.clientSecret = read(setting::kOAuthClientSecret).value_or(L"");
            oauth.scope = read(setting::kOAuthScope).value_or(L"");
            oauth.refreshToken = read(setting::kOAuthRefreshToken).value_or(L"");
            oauth.refreshTokenFrom = RefreshTokenFrom::Stored;
            signIn.oauth = std::move(oauth);
        }
    }
    settings.server.caFile = read(setting::kSslCaFile).value_or(L"");
    settings.server.proxy = ProxyText(ProxySettingOf(read(setting::kProxy)));
    settings.server.proxyUser = read(setting::kProxyUser).value_or(L"");
    if (!settings.server.proxyUser.empty()) settings.server.proxyPassword = read(setting::kProxyPassword).value_or(L"");
    return settings;
}

}  // namespace kestrova
