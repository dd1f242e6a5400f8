// Reads a built program's resources from its file, without running it: dialog templates, strings,
// the manifest and the version resource. Tests that use it link the system library "version".
#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

struct TemplateItem {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    int id = 0;
    std::wstring className;  // "Button", "Static"... (predefined classes given by number are named)
    std::wstring text;       // empty when the text is a resource number
    int textOrdinal = -1;    // the resource number (an icon's id), or -1
};

struct DialogTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::wstring caption;
    std::wstring font;
    int pointSize = 0;
    std::vector<TemplateItem> items;  // in template order
};

// An extended dialog template (DIALOGEX) of the program file exe.
std::optional<DialogTemplate> ReadDialogTemplate(const std::wstring& exe, int id);
// A string of the program's string table; empty optional when it is missing or empty.
std::optional<std::wstring> ReadStringResource(const std::wstring& exe, int id);
// The manifest (resource type 24, id 1) as text.
std::string ReadManifest(const std::wstring& exe);
// Whether the program carries an icon group with this id.
bool HasIconGroup(const std::wstring& exe, int id);

struct VersionResource {
    WORD file[4] = {};
    WORD product[4] = {};
    std::map<std::wstring, std::wstring> strings;  // FileDescription, InternalName... of the first language
};
std::optional<VersionResource> ReadVersionResource(const std::wstring& exe);

}  // namespace kestrova::test
