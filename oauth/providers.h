// The mail providers the settings know by name, as one table: their mail server, their OAuth
// addresses and scopes, and the ways of signing in each offers. The settings window and the
// sign-in read it; nothing else names a provider's address.
#pragma once

#include <string>

namespace kestrova {

enum class Provider { Microsoft365, Google, Other };

struct ProviderFacts {
    Provider provider;
    const wchar_t* smtpServer;         // null for another server
    const wchar_t* smtpPort;
    // Addresses; "{tenant}" stands for Microsoft's directory (tenant) ID.
    const wchar_t* tokenUrl;
    const wchar_t* deviceUrl;          // the device authorization address, or null
    const wchar_t* authorizationUrl;   // the browser's authorization address, or null
    const wchar_t* appOnlyScope;       // the client-credentials grant's scope, or null
    const wchar_t* userScope;          // a user's sign-in, or null
    bool offersDeviceCode;
    bool offersBrowser;
    // Its clients of the device code sign-in are public: no secret goes with their requests.
    bool publicClient;
};

// The table's row for a provider (another server: all addresses null, every way offered).
const ProviderFacts& FactsOf(Provider provider);
// The provider whose mail server this is, or Other.
Provider ProviderOfServer(const std::wstring& server);

// An address of the table with the tenant filled in ("https://login.microsoftonline.com/T/...").
std::wstring ProviderAddress(const wchar_t* pattern, const std::wstring& tenant);
// The tenant inside a Microsoft token address, or empty.
std::wstring TenantOf(const std::wstring& tokenUrl);

}  // namespace kestrova
