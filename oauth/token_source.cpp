#include "token_source.h"

#include "settings_values.h"
#include "text.h"
#include "wiped_text.h"

#include <optional>

namespace kestrova {

using namespace setting;

namespace {


// Stores token in place of expected, under the store lock: when the store holds anything else by
// now, a newer token was stored meanwhile, and it stays.
RotatedToken CompareAndStore(const std::wstring& expected, const std::wstring& token, const TokenStore& store,
                             DWORD& error) {
    const RefreshLock lock(LockUse::Store, kStoreLockWaitMs, kStoreLockName);
    if (!lock.Held()) {
        error = ERROR_TIMEOUT;
        return RotatedToken::NotStored;
    }
    std::wstring now = store.read(kOAuthRefreshToken).value_or(L"");
    const bool unchanged = now == expected;
    Wipe(now);
    if (!unchanged) return RotatedToken::NewerStays;
    if (store.write(kOAuthRefreshToken, token)) return RotatedToken::Stored;
    error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
    return RotatedToken::NotStored;
}

}  // namespace

SourcedToken::~SourcedToken() {
    Wipe(presented);
    Wipe(rotated);
}

std::wstring ClientAuthValue(ClientAuth auth, const OAuthClient& client) {
    if (auth == ClientAuth::Unknown) return {};
    return std::wstring(auth == ClientAuth::Basic ? L"basic " : L"post ") + client.tokenUrl + L" " + client.clientId;
}

ClientAuth RememberedClientAuth(const std::optional<std::wstring>& stored, const OAuthClient& client) {
    if (!stored) return ClientAuth::Unknown;
    for (const ClientAuth auth : {ClientAuth::Basic, ClientAuth::Body}) {
        if (*stored == ClientAuthValue(auth, client)) return auth;
    }
    return ClientAuth::Unknown;
}

SourcedToken SourceAccessToken(TransferSession& session, OAuthClient client, const std::wstring& scope,
                               const std::wstring& refreshToken,
                               RefreshTokenFrom from, const TokenStore& store) {
    SourcedToken out;
    std::wstring presented = refreshToken;
    // What the store must still hold for the rotated token to replace it.
    std::wstring expected;
    std::optional<RefreshLock> lock;
    if (from != RefreshTokenFrom::Given && !refreshToken.empty()) {
        // One refresh at a time on this machine, with the token stored now: a provider that detects
        // reuse would revoke the grant for a token another program already rotated.
        lock.emplace(LockUse::Refresh);
        if (!lock->Held()) {
            out.busy = true;
            out.answer.problem = LockBusyProblem(*lock, kRefreshLockWaitMs);
            out.advice = LockBusyAdvice(*lock);
            return out;
        }
        std::wstring stored = store.read(kOAuthRefreshToken).value_or(L"");
        if (from == RefreshTokenFrom::Stored) {
            // Emptied meanwhile: the token read before is presented, and its rotation stores nothing.
            if (!stored.empty()) presented = stored;
            expected = presented;
        } else {
            expected = stored;
        }
        Wipe(stored);
    }
    if (from != RefreshTokenFrom::Given) client.auth = RememberedClientAuth(store.read(kOAuthClientAuth), client);
    out.presented = Utf8FromWide(presented);
    out.answer = RequestAccessToken(session, client, scope, presented);
    Wipe(presented);
    if (from != RefreshTokenFrom::Given && out.answer.learnedAuth != ClientAuth::Unknown) {
        // Only saves a refused request next time: a store that refuses it changes nothing else.
        store.write(kOAuthClientAuth, ClientAuthValue(out.answer.learnedAuth, client));
    }
    if (out.answer.refreshToken.empty() || out.answer.refreshToken == out.presented) return out;
    out.rotated = std::move(out.answer.refreshToken);
    out.answer.refreshToken.clear();
    if (from == RefreshTokenFrom::Given || !lock) return out;
    // The store ends text at a NUL; a token with other control characters would break every line
    // it reached. No provider issues either.
    if (!IsStorableToken(out.rotated)) {
        out.kept = RotatedToken::NotStored;
        out.notStored = ERROR_INVALID_DATA;
        return out;
    }
    std::wstring rotated = WideFromUtf8(out.rotated);
    out.kept = CompareAndStore(expected, rotated, store, out.notStored);
    Wipe(rotated);
    Wipe(expected);
    return out;
}

bool StoreRefreshToken(const std::wstring& token, const SettingWriter& write) {
    const RefreshLock lock(LockUse::Store, kStoreLockWaitMs, kStoreLockName);
    if (!lock.Held()) {
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    return write(kOAuthRefreshToken, token);
}

SettingWriter ThroughTokenSource(const SettingWriter& write) {
    return [write](const wchar_t* name, const std::wstring& text) {
        if (std::wstring(name) == kOAuthRefreshToken) return StoreRefreshToken(text, write);
        return write(name, text);
    };
}

}  // namespace kestrova
