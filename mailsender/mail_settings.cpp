// The one mapping from the settings store to the mail layer's server and sign-in, for the fax job
// and the settings tool's test mail alike.
#include "mail.h"

#include "settings_values.h"

namespace kestrova {

MailSettings ReadMailSettings(const SettingReader& read, const RefreshTokenKeeper& keeper) {
    MailSettings settings;
    settings.server.api = read(setting::kMailApi).value_or(L"");
    const bool smtp = settings.server.api.empty();
    if (smtp) {
        if (auto server = read(setting::kServerAddress)) settings.server.address = *server;
        if (auto port = read(setting::kPort)) settings.server.port = DecimalValue(*port);
        // TLS unless the settings turn it off.
        if (auto startTls = read(setting::kSslStartTls)) settings.server.startTls = DecimalValue(*startTls);
    } else {
        settings.server.apiUrl = read(setting::kMailApiUrl).value_or(L"");
    }
    if (auto auth = read(setting::kAuth); auth && DecimalValue(*auth) > 0) {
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
            oauth.keepNewRefreshToken = keeper;
            oauth.readStoredRefreshToken = [read] { return read(setting::kOAuthRefreshToken); };
            signIn.oauth = std::move(oauth);
        }
    }
    settings.server.caFile = read(setting::kSslCaFile).value_or(L"");
    settings.server.proxy = read(setting::kProxy).value_or(L"");
    settings.server.proxyUser = read(setting::kProxyUser).value_or(L"");
    if (!settings.server.proxyUser.empty()) settings.server.proxyPassword = read(setting::kProxyPassword).value_or(L"");
    return settings;
}

RefreshTokenKeeper KeepRefreshTokenIn(const SettingWriter& writeSetting) {
    return [writeSetting](const std::wstring& token) -> DWORD {
        if (writeSetting(setting::kOAuthRefreshToken, token)) return 0;
        const DWORD error = GetLastError();
        return error != 0 ? error : ERROR_WRITE_FAULT;
    };
}

}  // namespace kestrova
