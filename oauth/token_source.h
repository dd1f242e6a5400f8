// The stored token's one source (as golang/oauth2's TokenSource): the refresh token's whole life in
// the settings store goes through here. A refresh takes the refresh lock, reads the stored refresh
// token again (another program may have rotated it while this one waited), asks the token endpoint,
// and stores the rotated token only when the store still holds the one it presented (compare and
// store, under the store lock); when another writer stored a newer one meanwhile, the newer one
// stays and the answer says so. Every other writer of oauth_refresh_token (a sign-in's first store,
// KestrovaSettings' OK and Apply) stores through StoreRefreshToken, under the same store lock.
// The way the token address takes the client's secret is remembered here too (oauth_client_auth).
#pragma once

#include <windows.h>

#include "refresh_lock.h"
#include "settings.h"
#include "token_client.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {

// Where the refresh token a refresh presents comes from, which decides what becomes of its rotation.
enum class RefreshTokenFrom {
    // Handed in by the caller, not the store's: presented as it is, nothing is stored or locked.
    Given,
    // oauth_refresh_token as stored: read again under the lock; its rotation replaces it unless
    // another writer changed it meanwhile.
    Stored,
    // Typed in KestrovaSettings and not yet stored: presented as typed; its rotation replaces what
    // the store held when the refresh began, unless another writer changed that meanwhile.
    Typed,
};

// The settings store as the source uses it; the machine's by default.
struct TokenStore {
    SettingReader read = ReadSetting;
    SettingWriter write = WriteSetting;
    SettingRemover remove = DeleteSetting;
};

// What became of a rotated refresh token.
enum class RotatedToken {
    None,        // the provider kept the one presented, or the refresh was not from the store
    Stored,      // it replaced the one presented
    NewerStays,  // another writer stored a newer one while this refresh ran: that one stays
    NotStored,   // the store refused it, or it is not a token the store can hold (notStored says why)
};

struct SourcedToken {
    TokenAnswer answer;     // the access token, or why there is none (answer.problem)
    std::string presented;  // the refresh token presented (UTF-8), a secret; empty for client credentials
    std::string rotated;    // the provider's new refresh token, when it sent one; a secret
    RotatedToken kept = RotatedToken::None;
    DWORD notStored = 0;    // NotStored: the system's error code
    // The refresh lock was not had: answer.problem says who held it, advice what to do.
    bool busy = false;
    std::string advice;

    SourcedToken() = default;
    SourcedToken(SourcedToken&&) = default;
    SourcedToken& operator=(SourcedToken&&) = default;
    ~SourcedToken();
};

// The access token for the client: the refresh-token grant when refreshToken is set, otherwise the
// client-credentials grant; scope when set. With a refresh token from the store (or typed), under
// the locks above, so that one refresh at a time presents the token stored now.
// The request goes in session, the attempt's.
SourcedToken SourceAccessToken(TransferSession& session, OAuthClient client, const std::wstring& scope,
                               const std::wstring& refreshToken, RefreshTokenFrom from, const TokenStore& store = {});

// Stores a refresh token that starts a grant (a sign-in's, one typed in KestrovaSettings) or
// empties it, under the store lock, so that no refresh's compare and store comes between. False,
// with GetLastError, when the lock was not had (ERROR_TIMEOUT) or the store refused it.
bool StoreRefreshToken(const std::wstring& token, const SettingWriter& write = WriteSetting);

// Stores the values of one sign-in (the token address, client, scope, refresh token and whatever
// goes with them) together under the store lock, or none of them: a value the store refuses puts
// back every one written before it as it was (absent ones removed again). False, with GetLastError
// (ERROR_TIMEOUT: another program holds the store lock; kLockNotOurs: the lock is another program's;
// else the store's reason, and *refused names the value), when nothing was stored.
using SettingValues = std::vector<std::pair<const wchar_t*, std::wstring>>;
bool StoreTogether(const SettingValues& values, const TokenStore& store = {}, const wchar_t** refused = nullptr);

// What a person is told when the store lock was not had (error from StoreRefreshToken or
// StoreTogether): "another program is storing the sign-in; try again", or that the lock is not ours.
// Empty for any other error, which is the store's own.
std::wstring StoreLockReason(DWORD error);

// A writer for a window that stores many values: oauth_refresh_token through StoreRefreshToken,
// every other value as write does.
SettingWriter ThroughTokenSource(const SettingWriter& write);

// oauth_client_auth: "basic" or "post", the token address and the client ID it was learned for,
// separated by blanks. A way counts only for that address and client: another address or client
// has it forgotten.
std::wstring ClientAuthValue(ClientAuth auth, const OAuthClient& client);
ClientAuth RememberedClientAuth(const std::optional<std::wstring>& stored, const OAuthClient& client);

}  // namespace kestrova
