/*
 * Describes a mail server that is already running: its folder, ports and accounts come from
 * environment variables, and what it received is read from files in that folder. Get() reads the
 * variables once, on its first call, and hands every caller the same constant object. The other
 * methods go back to the disk each time, so their answers change as files appear or Forget()
 * deletes them.
 */
#include "loopback_smtp.h"

#include "process.h"
#include "text.h"

#include <windows.h>

namespace kestrova::test {

namespace {
std::wstring Env(const wchar_t* name) {
    wchar_t value[4096];
    DWORD n = GetEnvironmentVariableW(name, value, 4096);
    // When the buffer is too small, n is the size needed, not a length, so an oversized value
    // reads as empty, like an unset one.
    return n > 0 && n < 4096 ? std::wstring(value, n) : std::wstring();
}
}  // namespace

const LoopbackSmtp& LoopbackSmtp::Get() {
    static const LoopbackSmtp server = [] {
        LoopbackSmtp s;
        std::wstring unixDir = Env(L"KESTROVA_SMTP_DIR");
        if (!unixDir.empty()) {
            for (auto& c : unixDir) c = c == L'/' ? L'\\' : c;
            s.dir = L"Z:" + unixDir;  // Wine maps the Unix root to Z:
        }
        std::wstring list = Env(L"KESTROVA_SMTP_PORTS");
        // For "a=25;b=587" the first round takes "a=25" (end is 4) and goes on at 5. After the
        // last item, at passes the list's size and the loop ends. An item without "=" is skipped.
        for (size_t at = 0; at < list.size();) {
            size_t end = list.find(L';', at);
            if (end == std::wstring::npos) end = list.size();
            std::wstring item = list.substr(at, end - at);
            size_t eq = item.find(L'=');
            if (eq != std::wstring::npos) s.ports[item.substr(0, eq)] = item.substr(eq + 1);
            at = end + 1;
        }
        s.user = Env(L"KESTROVA_SMTP_USER");
        s.password = Env(L"KESTROVA_SMTP_PASSWORD");
        s.oauthClientId = Env(L"KESTROVA_OAUTH_CLIENT_ID");
        s.oauthClientSecret = Env(L"KESTROVA_OAUTH_CLIENT_SECRET");
        return s;
    }();
    return server;
}

std::wstring LoopbackSmtp::Port(const wchar_t* listener) const {
    auto found = ports.find(listener);
    return found == ports.end() ? L"" : found->second;
}

std::string LoopbackSmtp::Events() const { return ReadFileBytes(dir + L"\\events.log"); }

void LoopbackSmtp::Forget() const {
    RemoveTree(dir + L"\\mail");
    DeleteFileW((dir + L"\\events.log").c_str());
}

std::vector<std::wstring> LoopbackSmtp::Mails() const {
    std::vector<std::wstring> found;
    // Counts up to the first missing number: with folders 1, 2 and 4 the result holds 1 and 2.
    for (int n = 1; FileExists(dir + L"\\mail\\" + std::to_wstring(n)); ++n) {
        found.push_back(dir + L"\\mail\\" + std::to_wstring(n));
    }
    return found;
}

std::string ReceivedMail::operator[](const char* file) const {
    return ReadFileBytes(folder + L"\\" + WideFromUtf8(file));
}

}  // namespace kestrova::test
