// The README's Microsoft 365 example: the mail values of a mailbox at Microsoft 365 that signs in
// with OAuth, app-only (client ID and secret), as a set-up stores them.
#pragma once

#include <map>
#include <string>

namespace kestrova::test {

inline constexpr const wchar_t* kMicrosoft365ExampleTenant = L"0b5c7f3e-1111-4a2b-9c3d-25e6f7a8b9c0";

// The example's values by name, its client secret's value being `clientSecret`.
inline std::map<std::wstring, std::wstring> Microsoft365Example(const std::wstring& clientSecret) {
    return {
        {L"server_address", L"smtp.office365.com"},
        {L"port", L"587"},
        {L"SSL_starttls", L"1"},
        {L"auth", L"1"},
        {L"user", L"fax@contoso.com"},
        {L"sender", L"fax@contoso.com"},
        {L"oauth_token_url",
         std::wstring(L"https://login.microsoftonline.com/") + kMicrosoft365ExampleTenant + L"/oauth2/v2.0/token"},
        {L"oauth_client_id", L"6f1d2c3b-aaaa-4bbb-8ccc-0d1e2f3a4b5c"},
        {L"oauth_client_secret", clientSecret},
        {L"oauth_scope", L"https://outlook.office365.com/.default"},
    };
}

}  // namespace kestrova::test
