// regfixture: puts the settings key and the outside values in place, as the installation's set-up
// and the job service would, and reads values back with their exact type and bytes.
//
//   regfixture create              create the key (an existing one is emptied first)
//   regfixture delete              delete the key with everything below it
//   regfixture load FILE           create the key and store each "name=value" line of a UTF-8 file
//                                  (blank lines and lines starting with # are skipped); values are
//                                  stored as an outside writer does, REG_SZ with a terminating NUL
//   regfixture set NAME VALUE      store one value the same way
//   regfixture unset NAME          delete one value
//   regfixture dump [NAME...]      print "name type bytes text" for the named values, or all of them
//
// Exit code 0 on success, 1 when the key or a value is missing, 2 on a usage error.
#include "handles.h"
#include "settings.h"
#include "text.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace kestrova;

namespace {

unique_hkey OpenKey(REGSAM access) {
    unique_hkey key;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, access | kSettingsView, key.put());
    return key;
}

void DeleteKey() {
    if (auto key = OpenKey(KEY_ALL_ACCESS)) RegDeleteTreeW(key.get(), nullptr);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, kSettingsView, 0);
}

// A registry call that failed, with its status, on standard error: a fixture that cannot be put in
// place says which step failed and why.
bool Succeeded(LSTATUS status, const char* what, const std::wstring& name = std::wstring()) {
    if (status == ERROR_SUCCESS) return true;
    std::fprintf(stderr, "regfixture: %s%s%s failed with error %ld\n", what, name.empty() ? "" : " ",
                 Utf8FromWide(name).c_str(), static_cast<long>(status));
    return false;
}

bool CreateKey() {
    DeleteKey();
    unique_hkey key;
    return Succeeded(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS | kSettingsView,
                                     nullptr, key.put(), nullptr),
                     "creating the settings key");
}

bool SetOutside(const std::wstring& name, const std::wstring& text) {
    unique_hkey key;
    if (!Succeeded(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_SET_VALUE | kSettingsView, key.put()),
                   "opening the settings key to store", name)) {
        return false;
    }
    return Succeeded(RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                     "storing", name);
}

const char* TypeName(DWORD type) {
    switch (type) {
        case REG_SZ: return "REG_SZ";
        case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
        case REG_DWORD: return "REG_DWORD";
        case REG_BINARY: return "REG_BINARY";
        case REG_MULTI_SZ: return "REG_MULTI_SZ";
        default: return "REG_OTHER";
    }
}

// One line per value: name, type, byte count, then the text as UTF-8 with control characters
// escaped, so a script can compare it.
void PrintValue(HKEY key, const std::wstring& name, int& missing) {
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) {
        std::printf("%s missing\n", Utf8FromWide(name).c_str());
        ++missing;
        return;
    }
    std::vector<BYTE> data(bytes + 2, 0);
    RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &bytes);
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), bytes / 2);
    std::string shown;
    for (wchar_t c : text) {
        if (c == L'\r') shown += "\\r";
        else if (c == L'\n') shown += "\\n";
        else if (c == L'\0') shown += "\\0";
        else if (c == L'\\') shown += "\\\\";
        else shown += Utf8FromWide(std::wstring(1, c));
    }
    std::printf("%s %s %lu %s\n", Utf8FromWide(name).c_str(), TypeName(type), static_cast<unsigned long>(bytes),
                shown.c_str());
}

int Dump(const std::vector<std::wstring>& names) {
    auto key = OpenKey(KEY_READ);
    if (!key) {
        std::printf("key missing\n");
        return 1;
    }
    int missing = 0;
    if (!names.empty()) {
        for (const auto& name : names) PrintValue(key.get(), name, missing);
        return missing ? 1 : 0;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD length = 16384;
        if (RegEnumValueW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        PrintValue(key.get(), std::wstring(name, length), missing);
    }
    return 0;
}

int Load(const std::wstring& file) {
    std::ifstream in(file.c_str(), std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "regfixture: cannot read %s\n", Utf8FromWide(file).c_str());
        return 1;
    }
    if (!CreateKey()) {
        std::fprintf(stderr, "regfixture: cannot create the key\n");
        return 1;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "regfixture: no '=' in line: %s\n", line.c_str());
            return 2;
        }
        if (!SetOutside(WideFromUtf8(line.substr(0, eq)), WideFromUtf8(line.substr(eq + 1)))) return 1;
    }
    return 0;
}

int Usage() {
    std::fprintf(stderr, "usage: regfixture create|delete|load FILE|set NAME VALUE|unset NAME|dump [NAME...]\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return Usage();
    std::wstring command = argv[1];
    if (command == L"create" && argc == 2) return CreateKey() ? 0 : 1;
    if (command == L"delete" && argc == 2) {
        DeleteKey();
        return 0;
    }
    if (command == L"load" && argc == 3) return Load(argv[2]);
    if (command == L"set" && argc == 4) return SetOutside(argv[2], argv[3]) ? 0 : 1;
    if (command == L"unset" && argc == 3) {
        auto key = OpenKey(KEY_SET_VALUE);
        return key && RegDeleteValueW(key.get(), argv[2]) == ERROR_SUCCESS ? 0 : 1;
    }
    if (command == L"dump") return Dump(std::vector<std::wstring>(argv + 2, argv + argc));
    return Usage();
}
