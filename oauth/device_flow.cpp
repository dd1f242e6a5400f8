// The device authorization grant (RFC 8628): a code from the device address, shown with the address
// where the person enters it, then the token address asked at the provider's interval until the
// person has signed in, declined, or the code's time is over.
#include "signin_flow.h"

#include "transfer.h"
#include "text.h"
#include "wiped_text.h"

#include "json_field.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kestrova {

namespace {

constexpr const char* kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";

// A whole number of seconds, clamped to [least, most]: read as 64-bit first, so that a huge number
// cannot wrap into a small one (long is 32-bit on Windows).
long NumberField(const nlohmann::json& object, const char* name, long fallback, long least, long most) {
    auto found = object.find(name);
    if (found == object.end()) return fallback;
    if (found->is_number_unsigned()) return static_cast<long>(std::min<unsigned long long>(found->get<unsigned long long>(), most));
    if (found->is_number_integer()) return static_cast<long>(std::clamp<long long>(found->get<long long>(), least, most));
    // Some providers send numbers as strings.
    if (found->is_string()) {
        const std::string text = found->get<std::string>();
        if (!text.empty() && text.size() < 9 && text.find_first_not_of("0123456789") == std::string::npos) {
            return std::clamp(std::stol(text), least, most);
        }
    }
    return fallback;
}

// What the person is shown to type or open: printable ASCII only, as providers issue them.
bool PrintableAscii(const std::wstring& text) {
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c > L' ' && c < 0x7F; });
}

// "15 minutes", "3 s".
std::wstring Duration(long seconds) {
    return seconds < 120 ? std::to_wstring(seconds) + L" s" : std::to_wstring((seconds + 59) / 60) + L" minutes";
}

}  // namespace

UserSignInResult RunDeviceCode(TransferSession& session, const UserSignInRequest& request, SignInObserver& observer, const CancelSignal& cancel,
                               AttemptSecrets& secrets) {
    OAuthClient client = ClientOf(request);
    observer.Waiting(L"Asking the provider for a sign-in code (up to " + std::to_wstring(kTokenTimeoutSeconds) + L" s)...");
    // The identity alone first, as most providers want it here; a confidential client whose
    // provider asks for its proof here too then gives it.
    const std::string deviceUrl = Utf8FromWide(request.signInUrl);
    const FormPost post = PostAsClient(session, client, deviceUrl, FormField("scope", ScopeAskedFor(request)).substr(1),
                                       false, "The device sign-in address");
    if (cancel.IsSet()) return Cancelled();
    if (!post.answered) return NotReached(post.problem, post.transfer.CertificateRefused());
    const nlohmann::json json = nlohmann::json::parse(post.body, nullptr, false);
    if (post.secretWithheld) {
        const std::string said = json.is_object() ? ProviderWords(JsonText(json, "error"), JsonText(json, "error_description"))
                                                  : std::string("invalid_client");
        return Failed(L"The device sign-in address " + Shown(OriginOf(deviceUrl), secrets) +
                          L" refused the client without its secret (" + Shown(said, secrets) +
                          L"), and the client secret was not sent to it: the secret goes only to the origin of the "
                          L"token address it was stored with (" + Shown(post.secretOrigin, secrets) +
                          L"), and this address is on another.",
                      L"what to do: use the device sign-in address of the provider whose token address is stored; "
                      L"should the provider really have moved, store its token address with the client secret in "
                      L"KestrovaSettings, then sign in again");
    }
    if (json.is_discarded() || !json.is_object()) {
        return Failed(L"The device sign-in address answered without a code (HTTP " + std::to_wstring(post.status) + L").",
                      L"what to do: check the device sign-in address");
    }
    WipedText deviceCode{JsonText(json, "device_code")};
    secrets.Add(deviceCode.text);
    if (post.status < 200 || post.status >= 300 || !JsonText(json, "error").empty() || deviceCode.text.empty()) {
        return Failed(L"The provider gave no sign-in code: " +
                          ProviderSaid(JsonText(json, "error"), JsonText(json, "error_description"), post.status, secrets),
                      kCheckRegistration);
    }
    const std::wstring userCode = WideFromUtf8(JsonText(json, "user_code"));
    std::wstring address = WideFromUtf8(JsonText(json, "verification_uri"));
    if (address.empty()) address = WideFromUtf8(JsonText(json, "verification_url"));  // Google's name
    // The code is shown and the address opened in a browser: both must be what they claim.
    if (userCode.empty() || userCode.size() > 64 || !PrintableAscii(userCode)) {
        return Failed(L"The provider's answer held no usable sign-in code.", kCheckRegistration);
    }
    if (!IsHttpsAddress(address) || address.size() > 2048 || !PrintableAscii(address) ||
        address.find_first_of(L"\"<>") != std::wstring::npos) {
        return Failed(L"The provider's answer named no https:// address to sign in at.", kCheckRegistration);
    }
    // Both are shown (and the address opened): words from outside like any other, so they pass the
    // withholding too. A provider that repeats the client secret or the device code in them gets
    // neither shown.
    for (const std::wstring* shown : {&userCode, static_cast<const std::wstring*>(&address)}) {
        const std::string text = Utf8FromWide(*shown);
        if (secrets.Withhold(text) != text) {
            return Failed(L"The provider's answer repeated part of a secret in the sign-in code or in the address to "
                          L"open; neither is shown.",
                          kCheckRegistration);
        }
    }
    const long expiresIn = std::max(1L, NumberField(json, "expires_in", 900, 1, kDeviceCodeMaxSeconds));
    long interval = std::max(1L, NumberField(json, "interval", 5, 1, 60));
    observer.ShowCode(userCode, address);

    const WipedText grant{std::string("grant_type=") + kDeviceCodeGrant +
                          FormField("device_code", WideFromUtf8(deviceCode.text))};
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(expiresIn) * 1000;
    const std::wstring expired = L"The sign-in code expired before the sign-in was finished.";
    const std::wstring waiting = L"Waiting for the sign-in at " + address + L" with the code " + userCode +
                                 L" (the code is valid for " + Duration(expiresIn) + L")...";
    const std::wstring again =
        L"what to do: press \"Sign in...\" again and enter the new code within " + Duration(expiresIn);
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return Failed(expired, again);
        observer.Waiting(waiting);
        if (cancel.WaitFor(static_cast<DWORD>(std::min<ULONGLONG>(static_cast<ULONGLONG>(interval) * 1000, deadline - now)))) {
            return Cancelled();
        }
        if (GetTickCount64() >= deadline) return Failed(expired, again);
        const TokenAnswer answer = RequestToken(session, client, grant.text);
        if (cancel.IsSet()) return Cancelled();
        // The way the token address took the secret goes first in the polls that follow.
        if (answer.learnedAuth != ClientAuth::Unknown) client.auth = answer.learnedAuth;
        if (!answer.answered) return NotReached(answer.problem, answer.transfer.CertificateRefused());
        if (answer.error == "authorization_pending") continue;
        if (answer.error == "slow_down") {
            interval += 5;  // RFC 8628, 3.5
            continue;
        }
        if (answer.error == "access_denied") {
            return WithAdminConsent(request,
                                    Failed(L"The sign-in was declined at the provider: " +
                                               ProviderSaid(answer.error, answer.errorDescription, answer.status, secrets),
                                           kSignInAgainAndAccept),
                                    answer.error, answer.errorDescription);
        }
        if (answer.error == "expired_token") return Failed(expired, again);
        UserSignInResult result = ReadSignInAnswer(session, request, answer, secrets);
        result.clientAuth = client.auth;
        return result;
    }
}

}  // namespace kestrova
