/*
 * Answers questions about mail providers from two constant tables: one row of facts per provider,
 * and the scopes of the mail APIs, which take precedence over a provider's own. Callers get a row
 * through FactsOf, then fill the tenant into its address patterns with ProviderAddress; TenantOf
 * does the reverse for a Microsoft token address.
 */
#include "providers.h"

#include "text.h"

#include <cwctype>

namespace kestrova {

namespace {

// TenantOf cuts Microsoft's token address at this text without checking that it was found, so that
// row must keep it.
constexpr const wchar_t* kTenant = L"{tenant}";

// The values follow the field order of ProviderFacts. Server names must be lower case, since
// ProviderOfServer compares them with a lowered name, and Other must stay third, where FactsOf
// falls back to it.
constexpr ProviderFacts kProviders[] = {
    {Provider::Microsoft365, L"smtp.office365.com", L"587",
     L"https://login.microsoftonline.com/{tenant}/oauth2/v2.0/token",
     L"https://login.microsoftonline.com/{tenant}/oauth2/v2.0/devicecode",
     L"https://login.microsoftonline.com/{tenant}/oauth2/v2.0/authorize", L"https://outlook.office365.com/.default",
     L"https://outlook.office.com/SMTP.Send offline_access", nullptr, true, true, "&prompt=select_account", true},
    {Provider::Google, L"smtp.gmail.com", L"587", L"https://oauth2.googleapis.com/token", nullptr,
     L"https://accounts.google.com/o/oauth2/v2/auth", nullptr, L"https://mail.google.com/",
     L"https://openidconnect.googleapis.com/v1/userinfo", false, true, "&access_type=offline&prompt=consent", false},
    {Provider::Other, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true, true,
     "&access_type=offline&prompt=consent", false},
};

// The mail APIs' own scopes: the API decides what a token must be for, not the mail server.
struct ApiScopes {
    MailWay way;
    SignInScopes scopes;
};
constexpr ApiScopes kApiScopes[] = {
    {MailWay::Graph, {L"https://graph.microsoft.com/.default", L"https://graph.microsoft.com/Mail.Send offline_access"}},
    {MailWay::Gmail, {nullptr, L"https://www.googleapis.com/auth/gmail.send"}},
};

}  // namespace

std::vector<MailWay> MailWaysOffered(Provider provider) {
    switch (provider) {
    case Provider::Microsoft365: return {MailWay::Smtp, MailWay::Graph};
    case Provider::Google: return {MailWay::Smtp, MailWay::Gmail};
    case Provider::Other: break;
    }
    return {MailWay::Smtp};
}


SignInScopes ScopesFor(Provider provider, MailWay way) {
    for (const ApiScopes& api : kApiScopes) {
        // The way decides before the provider is looked at, so Graph gives Graph's scopes even
        // with Other. SMTP has no entry here and falls through to the provider's row.
        if (api.way == way) return api.scopes;
    }
    const ProviderFacts& facts = FactsOf(provider);
    return {facts.appOnlyScope, facts.userScope};
}

const ProviderFacts& FactsOf(Provider provider) {
    for (const ProviderFacts& facts : kProviders) {
        if (facts.provider == provider) return facts;
    }
    return kProviders[2];
}

Provider ProviderOfServer(const std::wstring& server) {
    const std::wstring lower = Lower(server);
    for (const ProviderFacts& facts : kProviders) {
        // The null test keeps the row without a server out of the comparison, which needs a real
        // string.
        if (facts.smtpServer && lower == facts.smtpServer) return facts.provider;
    }
    return Provider::Other;
}

std::wstring ProviderAddress(const wchar_t* pattern, const std::wstring& tenant) {
    if (!pattern) return {};
    std::wstring address = pattern;
    const size_t at = address.find(kTenant);
    // A pattern without the placeholder, such as Google's, is returned unchanged; the tenant goes
    // in exactly as given.
    if (at != std::wstring::npos) address.replace(at, std::wcslen(kTenant), tenant);
    return address;
}

std::wstring TenantOf(const std::wstring& tokenUrl) {
    const std::wstring pattern = FactsOf(Provider::Microsoft365).tokenUrl;
    const size_t at = pattern.find(kTenant);
    const std::wstring prefix = pattern.substr(0, at), suffix = pattern.substr(at + std::wcslen(kTenant));
    // The size test rejects an empty tenant and keeps the subtraction for the suffix from wrapping
    // below zero. The prefix is matched without regard to case, the suffix exactly.
    if (tokenUrl.size() <= prefix.size() + suffix.size() || Lower(tokenUrl).compare(0, prefix.size(), prefix) != 0 ||
        tokenUrl.compare(tokenUrl.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return {};
    }
    // With a prefix of 34 characters and a suffix of 18, a 65-character address holds a
    // 13-character tenant such as "organizations", returned in its original case.
    return tokenUrl.substr(prefix.size(), tokenUrl.size() - prefix.size() - suffix.size());
}

}  // namespace kestrova
