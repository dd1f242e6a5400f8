// Junctions and symbolic links on the real file system, for tests of code that must not follow
// them.
#pragma once

#include <windows.h>

#include <string>

namespace kestrova::test {

enum class LinkKind { junction, folderSymbolicLink, fileSymbolicLink };

// A link at `link` to `target` (full paths), made as Windows makes it. Wine 8 makes neither kind:
// its CreateSymbolicLinkW answers success and creates nothing, and a mount point cannot be set
// (FSCTL_SET_REPARSE_POINT fails with ERROR_NOT_SUPPORTED). There the link is the Unix symbolic
// link that Wine shows for both, made by the system's own ln. Removed again (the link, never the
// target) when the object goes.
class FileLink {
public:
    FileLink(std::wstring link, std::wstring target, LinkKind kind);
    ~FileLink();
    FileLink(const FileLink&) = delete;
    FileLink& operator=(const FileLink&) = delete;

    bool Made() const { return how_ != nullptr; }
    // "junction", "symbolic link" or "Unix symbolic link": which one the system gave.
    const char* How() const { return how_ ? how_ : "none"; }

private:
    std::wstring link_;
    std::string unixLink_;  // the Unix link's own path, when it is one
    LinkKind kind_;
    const char* how_ = nullptr;
};

}  // namespace kestrova::test
