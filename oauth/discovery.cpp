/*
 * Turns an issuer address into the endpoints a sign-in uses. DiscoverProvider checks the issuer,
 * fetches the candidate addresses in turn and hands each body served with status 200 to
 * ReadConfiguration, which validates it and fills a Discovery. The result's kind steers the loop:
 * NoDocument lets the next address be tried, while Found and Refused end the search. Text from
 * outside passes through the known secrets before a refusal quotes it.
 */
#include "discovery.h"

#include "line_filter.h"
#include "text.h"
#include "token_client.h"
#include "transfer.h"
#include "wiped_text.h"

#include "json_field.h"

#include <nlohmann/json.hpp>

namespace kestrova {

namespace {

constexpr const char* kOpenIdPath = "/.well-known/openid-configuration";
constexpr const char* kOAuthPath = "/.well-known/oauth-authorization-server";

// Takes off every trailing slash, so "host//" becomes "host"; an empty address stays empty.
std::string WithoutTrailingSlash(std::string address) {
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

// The issuer as the person or the document wrote it, for the comparison: a trailing "/" (which
// some providers write and people leave off) makes no other issuer; everything else must match.
bool SameIssuer(const std::string& asked, const std::string& published) {
    return WithoutTrailingSlash(asked) == WithoutTrailingSlash(published);
}

// Builds a fresh Discovery, so addresses already read from the document do not travel with the
// refusal.
Discovery Refused(std::wstring problem) {
    Discovery discovery;
    discovery.kind = Discovery::Refused;
    discovery.problem = std::move(problem);
    return discovery;
}

std::string Withheld(const std::string& text, const AttemptSecrets* secrets) {
    return secrets ? secrets->Withhold(text) : text;
}

}  // namespace

// For an issuer ending in "host/t1" the second address ends in
// "host/.well-known/oauth-authorization-server/t1", while the first keeps "/t1" before its
// well-known part. DiscoverProvider relies on the OpenID address being first.
std::vector<std::string> ConfigurationAddresses(const std::string& issuer) {
    const std::string base = WithoutTrailingSlash(issuer);
    std::vector<std::string> addresses = {base + kOpenIdPath};
    // RFC 8414 puts the well-known part between the host and the issuer's path.
    const size_t host = base.find("://");
    // The search starts after the three characters of "://", so their slashes are not taken for
    // the start of the path.
    const size_t path = host == std::string::npos ? std::string::npos : base.find('/', host + 3);
    addresses.push_back(path == std::string::npos ? base + kOAuthPath
                                                  : base.substr(0, path) + kOAuthPath + base.substr(path));
    return addresses;
}

Discovery ReadConfiguration(const std::string& issuer, bool openIdDocument, const std::string& body,
                            const AttemptSecrets* secrets) {
    // Outside text as a refusal quotes it: withheld when it repeats a secret, on one line.
    auto Quoted = [secrets](const std::string& text) {
        // Withholding comes first, on the text as received: joining or filtering could change a
        // secret so that it no longer matched.
        return FilterLineText(WideFromUtf8(JoinLines(Withheld(text, secrets), 200)));
    };
    // With exceptions turned off, malformed JSON comes back as a discarded value instead of
    // throwing.
    const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    Discovery discovery;
    if (json.is_discarded() || !json.is_object()) {
        // The kind stays NoDocument, so a web page served with status 200 does not stop the search
        // at the other address.
        discovery.problem = L"The address serves no provider configuration.";
        return discovery;
    }
    const std::string published = JsonText(json, "issuer");
    if (!SameIssuer(issuer, published)) {
        return Refused(L"The provider's configuration names the issuer \"" + Quoted(published) + L"\", not " +
                       Quoted(issuer) + L"; it was not used.");
    }
    ProviderConfiguration& found = discovery.configuration;
    // Keeps the document's own spelling, which can differ from the issuer asked for in its
    // trailing slashes.
    found.issuer = WideFromUtf8(published);
    struct Address {
        const char* name;
        std::wstring* into;
    } addresses[] = {{"token_endpoint", &found.tokenUrl},
                     {"device_authorization_endpoint", &found.deviceUrl},
                     {"authorization_endpoint", &found.authorizationUrl},
                     {"userinfo_endpoint", &found.userInfoUrl}};
    for (const Address& address : addresses) {
        const std::string value = JsonText(json, address.name);
        if (value.empty()) continue;
        // A code, a secret or a token goes to each of them.
        if (!IsHttpsAddress(value) || FilterLineText(WideFromUtf8(value)) != WideFromUtf8(value)) {
            return Refused(L"The provider's configuration gives " + WideFromUtf8(address.name) +
                           L" an address that is not https:// (" + Quoted(value) + L"); it was not used.");
        }
        *address.into = WideFromUtf8(value);
    }
    // Only the token address is required; the other three may stay empty.
    if (found.tokenUrl.empty()) return Refused(L"The provider's configuration names no token address.");
    for (const std::wstring* shown : {&found.issuer, &found.tokenUrl, &found.deviceUrl, &found.authorizationUrl,
                                      &found.userInfoUrl}) {
        const std::string text = Utf8FromWide(*shown);
        // Any change made by withholding means the text contains a secret. Without a secrets list
        // the text comes back unchanged and the check passes.
        if (Withheld(text, secrets) != text) {
            return Refused(L"The provider's configuration repeats part of a secret (the client secret or a token) in "
                           L"its issuer or addresses; it was not used.");
        }
    }
    auto iss = json.find("authorization_response_iss_parameter_supported");
    // The type is tested before get, which would throw on a non-boolean; a missing or non-boolean
    // value counts as false.
    found.sendsIssuerInRedirect = iss != json.end() && iss->is_boolean() && iss->get<bool>();
    // Set from the address that served the document, not from anything the document says.
    found.openId = openIdDocument;
    // Only whether the list names offline_access is read: its words are never shown.
    auto scopes = json.find("scopes_supported");
    if (scopes != json.end() && scopes->is_array()) {
        for (const nlohmann::json& scope : *scopes) {
            if (scope.is_string() && scope.get<std::string>() == "offline_access") found.listsOfflineAccess = true;
        }
    }
    discovery.kind = Discovery::Found;
    return discovery;
}

Discovery DiscoverProvider(TransferSession& session, const std::wstring& issuer,
                           const std::vector<std::wstring>& secrets) {
    AttemptSecrets known;
    for (const std::wstring& secret : secrets) known.Add(secret);
    // The proxy password joins the caller's secrets, so a document that repeats it is refused as
    // well.
    known.Add(session.ProxyPassword());
    const std::string asked = Utf8FromWide(issuer);
    if (!IsHttpsAddress(asked)) return Refused(L"The issuer must be an https:// address.");
    // The well-known path is added to the issuer's text; after a "?" or "#" it would become part
    // of the query or fragment instead of the path.
    if (asked.find_first_of("?#") != std::string::npos) {
        return Refused(L"An issuer address has no query and no fragment.");
    }
    Discovery discovery;
    bool openId = true;
    for (const std::string& address : ConfigurationAddresses(asked)) {
        const FormPost get = GetDocument(session, address, std::string(), "The provider's configuration address");
        if (!get.answered) {
            discovery.problem = WideFromUtf8(get.problem);
            // Not reached at all: the other address is on the same server.
            return discovery;
        }
        if (get.status == 200) {
            discovery = ReadConfiguration(asked, openId, get.body, &known);
            // A refused document ends the search too: the second address is not a way round a
            // failed check.
            if (discovery.kind != Discovery::NoDocument) return discovery;
        } else {
            discovery.problem = L"The address serves no provider configuration (HTTP " + std::to_wstring(get.status) + L").";
        }
        // From the second address on, a document is plain OAuth metadata.
        openId = false;
    }
    // Neither address gave a usable document: the kind is NoDocument and the problem is the one
    // from the last address tried.
    return discovery;
}

}  // namespace kestrova
