#include "token_source.h"

#include "settings_values.h"
#include "text.h"
#include "transfer.h"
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
        error = lock.Error();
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
    // The way to the token endpoint is decided before the lock: an automatic proxy configuration
    // may take its time (at most kProxyScriptSeconds), which the lock's other waiters must not.
    if (const ProxyRoute& way = session.DecideNow(Utf8FromWide(client.tokenUrl)); !way.problem.empty()) {
        out.answer.problem = way.problem;
        out.answer.proxyAdvice = way.advice;
        return out;
    }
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
        SetLastError(lock.Error());
        return false;
    }
    return write(kOAuthRefreshToken, token);
}

bool StoreTogether(const SettingValues& values, const TokenStore& store, const wchar_t** refused) {
    const RefreshLock lock(LockUse::Store, kStoreLockWaitMs, kStoreLockName);
    if (!lock.Held()) {
        SetLastError(lock.Error());
        return false;
    }
    std::vector<std::optional<std::wstring>> before;
    for (const auto& [name, text] : values) before.push_back(store.read(name));
    for (size_t i = 0; i < values.size(); ++i) {
        if (store.write(values[i].first, values[i].second)) continue;
        const DWORD error = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
        if (refused) *refused = values[i].first;
        for (size_t back = i; back-- > 0;) {
            const wchar_t* name = values[back].first;
            if (before[back]) {
                store.write(name, *before[back]);
            } else {
                store.remove(name);
            }
        }
        for (auto& text : before) {
            if (text) Wipe(*text);
        }
        SetLastError(error);
        return false;
    }
    for (auto& text : before) {
        if (text) Wipe(*text);
    }
    return true;
}

std::wstring StoreLockReason(DWORD error) {
    if (error == ERROR_TIMEOUT) return L"another program is storing the sign-in; try again";
    if (error == kLockNotOurs) {
        return std::wstring(L"the lock ") + kStoreLockName +
               L" was made by a program that is not part of Kestrova Fax, so it was not used; end that program (Sysinternals' "
               L"handle -a KestrovaFaxOAuth names it) or restart the computer, then try again";
    }
    return {};
}

SettingWriter ThroughTokenSource(const SettingWriter& write) {
    return [write](const wchar_t* name, const std::wstring& text) {
        if (std::wstring(name) == kOAuthRefreshToken) return StoreRefreshToken(text, write);
        return write(name, text);
    };
}

}  // namespace kestrova
