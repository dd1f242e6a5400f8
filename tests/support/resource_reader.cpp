/*
 * Takes resources out of a program file and turns them into plain structures that tests can
 * compare. DataModule maps the file and copies out raw bytes, TemplateCursor walks those bytes
 * field by field, and ReadDialogTemplate joins the two, reading in exactly the order in which the
 * template stores its fields. Each public function opens the file anew and returns copies, so no
 * result depends on a module that is still loaded. A missing file or resource shows as an empty
 * optional, an empty string or false.
 */
#include "resource_reader.h"

#include <cstring>

namespace kestrova::test {

namespace {

// The program file loaded as data only: nothing of it runs.
struct DataModule {
    // A failed load leaves module null; Resource and the destructor both check for that.
    explicit DataModule(const std::wstring& exe)
        : module(LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~DataModule() {
        if (module) FreeLibrary(module);
    }
    DataModule(const DataModule&) = delete;
    DataModule& operator=(const DataModule&) = delete;

    // The bytes of one resource, or an empty vector.
    std::vector<BYTE> Resource(LPCWSTR type, LPCWSTR name) const {
        if (!module) return {};
        HRSRC info = FindResourceW(module, name, type);
        if (!info) return {};
        HGLOBAL loaded = LoadResource(module, info);
        const BYTE* data = static_cast<const BYTE*>(LockResource(loaded));
        DWORD size = SizeofResource(module, info);
        // The copy is needed because the locked data belongs to the module and goes away with
        // FreeLibrary.
        return data ? std::vector<BYTE>(data, data + size) : std::vector<BYTE>();
    }

    HMODULE module;
};

// Reads the parts of a template in order, each field at its alignment.
class TemplateCursor {
public:
    // Only a reference is kept, so the vector has to outlive the cursor.
    explicit TemplateCursor(const std::vector<BYTE>& bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    template <typename T>
    T Get() {
        T value{};
        // A read past the end yields zero and clears ok_, which is never set again. Callers can
        // therefore read a whole run of fields and check ok() once afterwards.
        if (offset_ + sizeof(T) > bytes_.size()) {
            ok_ = false;
            return value;
        }
        std::memcpy(&value, bytes_.data() + offset_, sizeof(T));
        offset_ += sizeof(T);
        return value;
    }
    std::wstring String() {
        std::wstring text;
        // Testing ok_ as well as the zero terminator keeps characters of a failed read out of the
        // text.
        for (WORD unit = Get<WORD>(); ok_ && unit != 0; unit = Get<WORD>()) text += static_cast<wchar_t>(unit);
        return text;
    }
    // A name or a number: 0x0000 none, 0xFFFF followed by the number, otherwise a string.
    void NameOrOrdinal(std::wstring* name, int* ordinal) {
        // When the first word is 0, both outputs keep their earlier values, so callers set the
        // defaults. An ordinary first character is part of the string, hence the step back before
        // String() reads it again.
        WORD first = Get<WORD>();
        if (first == 0xFFFF) {
            *ordinal = Get<WORD>();
        } else if (first != 0) {
            offset_ -= sizeof(WORD);
            *name = String();
        }
    }
    void Skip(size_t bytes) { offset_ += bytes; }
    // Rounds up to a multiple of 4: 13 becomes 16 and 12 stays 12. The offset counts from the
    // start of the template, which is what its alignment refers to.
    void AlignDword() { offset_ = (offset_ + 3) & ~static_cast<size_t>(3); }

private:
    const std::vector<BYTE>& bytes_;
    size_t offset_ = 0;
    bool ok_ = true;
};

std::wstring PredefinedClass(int ordinal) {
    switch (ordinal) {
    case 0x80: return L"Button";
    case 0x81: return L"Edit";
    case 0x82: return L"Static";
    case 0x83: return L"ListBox";
    case 0x84: return L"ScrollBar";
    case 0x85: return L"ComboBox";
    default: return L"#" + std::to_wstring(ordinal);
    }
}

}  // namespace

std::optional<DialogTemplate> ReadDialogTemplate(const std::wstring& exe, int id) {
    DataModule module(exe);
    std::vector<BYTE> bytes = module.Resource(RT_DIALOG, MAKEINTRESOURCEW(id));
    if (bytes.empty()) return std::nullopt;
    TemplateCursor cursor(bytes);
    // An extended template starts with version 1 and the signature 0xFFFF; the operands of || run
    // left to right, so the words are read in that order.
    if (cursor.Get<WORD>() != 1 || cursor.Get<WORD>() != 0xFFFF) return std::nullopt;  // DIALOGEX only
    DialogTemplate dialog;
    cursor.Get<DWORD>();  // help id
    dialog.exStyle = cursor.Get<DWORD>();
    dialog.style = cursor.Get<DWORD>();
    WORD count = cursor.Get<WORD>();
    dialog.x = cursor.Get<short>();
    dialog.y = cursor.Get<short>();
    dialog.cx = cursor.Get<short>();
    dialog.cy = cursor.Get<short>();
    std::wstring ignored;
    int ignoredOrdinal = -1;
    cursor.NameOrOrdinal(&ignored, &ignoredOrdinal);  // menu
    cursor.NameOrOrdinal(&ignored, &ignoredOrdinal);  // window class
    dialog.caption = cursor.String();
    if (dialog.style & (DS_SETFONT | DS_SHELLFONT)) {
        dialog.pointSize = cursor.Get<WORD>();
        cursor.Get<WORD>();  // weight
        cursor.Get<BYTE>();  // italic
        cursor.Get<BYTE>();  // character set
        dialog.font = cursor.String();
    }
    for (WORD i = 0; i < count && cursor.ok(); ++i) {
        // Items start on DWORD boundaries, and the strings and creation data before them can end
        // anywhere.
        cursor.AlignDword();
        TemplateItem item;
        cursor.Get<DWORD>();  // help id
        item.exStyle = cursor.Get<DWORD>();
        item.style = cursor.Get<DWORD>();
        item.x = cursor.Get<short>();
        item.y = cursor.Get<short>();
        item.cx = cursor.Get<short>();
        item.cy = cursor.Get<short>();
        item.id = static_cast<int>(cursor.Get<DWORD>());
        int classOrdinal = -1;
        cursor.NameOrOrdinal(&item.className, &classOrdinal);
        // An ordinal of 0 or more means that the class was given by number; -1 means className
        // already holds a string.
        if (classOrdinal >= 0) {
            item.className = PredefinedClass(classOrdinal);
        } else {
            // Class names are not case-sensitive: "STATIC" in a template is the Static class.
            for (int ordinal = 0x80; ordinal <= 0x85; ++ordinal) {
                if (_wcsicmp(item.className.c_str(), PredefinedClass(ordinal).c_str()) == 0) {
                    item.className = PredefinedClass(ordinal);
                }
            }
        }
        cursor.NameOrOrdinal(&item.text, &item.textOrdinal);
        // The word read here is the byte count of the data that follows it.
        cursor.Skip(cursor.Get<WORD>());  // creation data
        dialog.items.push_back(item);
    }
    // This one check covers the reads above, so a template cut short gives no result instead of a
    // partly filled one.
    if (!cursor.ok()) return std::nullopt;
    return dialog;
}

std::optional<std::wstring> ReadStringResource(const std::wstring& exe, int id) {
    DataModule module(exe);
    if (!module.module) return std::nullopt;
    const wchar_t* text = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the string inside the module
    // instead of copying it. That text need not end in a NUL, so the returned length limits the
    // copy, which is made before the module is freed.
    int length = LoadStringW(module.module, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || !text) return std::nullopt;
    return std::wstring(text, static_cast<size_t>(length));
}

std::string ReadManifest(const std::wstring& exe) {
    DataModule module(exe);
    std::vector<BYTE> bytes = module.Resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
    return std::string(bytes.begin(), bytes.end());
}

bool HasIconGroup(const std::wstring& exe, int id) {
    DataModule module(exe);
    return !module.Resource(RT_GROUP_ICON, MAKEINTRESOURCEW(id)).empty();
}

std::optional<VersionResource> ReadVersionResource(const std::wstring& exe) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(exe.c_str(), 0, size, data.data())) return std::nullopt;
    VersionResource version;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed) {
        // Each DWORD packs two parts, the higher one first: 0x00010002 gives 1 and 2.
        version.file[0] = HIWORD(fixed->dwFileVersionMS);
        version.file[1] = LOWORD(fixed->dwFileVersionMS);
        version.file[2] = HIWORD(fixed->dwFileVersionLS);
        version.file[3] = LOWORD(fixed->dwFileVersionLS);
        version.product[0] = HIWORD(fixed->dwProductVersionMS);
        version.product[1] = LOWORD(fixed->dwProductVersionMS);
        version.product[2] = HIWORD(fixed->dwProductVersionLS);
        version.product[3] = LOWORD(fixed->dwProductVersionLS);
    }
    struct Translation {
        WORD language, codePage;
    }* translations = nullptr;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length) ||
        length < sizeof(Translation)) {
        // Without a language entry the string table cannot be addressed, so the numbers are
        // returned with an empty strings map.
        return version;
    }
    wchar_t prefix[64];
    // Language 0x0409 with code page 0x04b0 gives \StringFileInfo\040904b0\, to which each name is
    // appended.
    swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translations[0].language, translations[0].codePage);
    for (const wchar_t* name : {L"FileDescription", L"FileVersion", L"InternalName", L"OriginalFilename",
                                L"ProductName", L"ProductVersion"}) {
        wchar_t* value = nullptr;
        if (VerQueryValueW(data.data(), (std::wstring(prefix) + name).c_str(), reinterpret_cast<void**>(&value), &length) &&
            value) {
            // A name the resource lacks gets no map entry, which tells it apart from one stored as
            // empty text.
            version.strings[name] = std::wstring(value);
        }
    }
    return version;
}

}  // namespace kestrova::test
