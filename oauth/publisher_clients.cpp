#include "providers.h"

#include "publisher_clients.h"

#include <cwctype>

namespace kestrova {

namespace {

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// The tenants that name no organisation of their own: a multi-tenant app's sign-in goes through them.
bool IsGenericTenant(const std::wstring& tenant) {
    const std::wstring lower = Lower(tenant);
    return lower.empty() || lower == L"organizations" || lower == L"common" || lower == L"consumers";
}

}  // namespace

const PublisherClients& BuiltInClients() {
    static const PublisherClients clients{KESTROVA_MICROSOFT_CLIENT_ID_TEXT, KESTROVA_GOOGLE_CLIENT_ID_TEXT,
                                          KESTROVA_GOOGLE_CLIENT_SECRET_TEXT};
    return clients;
}

std::wstring ClientSecretFor(const std::wstring& tokenUrl, const std::wstring& clientId, const std::wstring& stored,
                             const PublisherClients& clients) {
    if (!stored.empty()) return stored;
    // Only with the publisher's own Google client, and only to Google's token address: the secret
    // belongs to that registration and nowhere else.
    if (!clients.googleClientId.empty() && clientId == clients.googleClientId &&
        Lower(tokenUrl) == FactsOf(Provider::Google).tokenUrl) {
        return clients.googleClientSecret;
    }
    return {};
}

std::wstring AdminConsentAddress(const std::wstring& tenant, const std::wstring& mailbox, const std::wstring& clientId) {
    std::wstring directory = tenant;
    if (IsGenericTenant(directory)) {
        // Microsoft takes any of an organisation's verified domains for its tenant.
        const size_t at = mailbox.rfind(L'@');
        directory = at == std::wstring::npos || at + 1 >= mailbox.size() ? std::wstring(kWorkOrSchoolTenant)
                                                                          : mailbox.substr(at + 1);
    }
    // Only what may stand in an address: a tenant ID or a domain, a client ID.
    for (const std::wstring* part : {static_cast<const std::wstring*>(&directory), &clientId}) {
        for (wchar_t c : *part) {
            if (!std::iswalnum(c) && c != L'-' && c != L'.' && c != L'_') return {};
        }
    }
    if (clientId.empty()) return {};
    return L"https://login.microsoftonline.com/" + directory + L"/adminconsent?client_id=" + clientId;
}

bool NeedsAdminConsent(const std::string& error, const std::string& description) {
    if (error == "consent_required") return true;
    for (const char* code : {"AADSTS65001", "AADSTS90093", "AADSTS90094"}) {
        if (description.find(code) != std::string::npos) return true;
    }
    return false;
}

}  // namespace kestrova
