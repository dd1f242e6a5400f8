// The uninstaller's registry and file steps on the real registry and real files.
#include "file_links.h"
#include "process.h"
#include "registry_fixture.h"
#include "temp_folder.h"
#include "settings.h"
#include "uninstall_steps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <future>
#include <vector>

using namespace kestrova;
using namespace kestrova::test;

namespace {

class ReadSettingTextTest : public SettingsKeyTest {};

TEST_F(ReadSettingTextTest, ReadsTextUpToFirstNulWithinTheBytesOffered) {
    const wchar_t withNul[] = {L'C', L':', L'\\', L'F', L'a', L'x', L'\0', L'x'};
    const std::wstring fits(510, L'd');      // 1,020 bytes, and 1,022 with a terminator
    const std::wstring tooLong(511, L'd');   // 1,024 bytes with a terminator: more than offered
    SetOutside(L"installation_dir", L"C:\\Program Files\\Kestrova");
    EXPECT_EQ(ReadSettingText(L"installation_dir"), L"C:\\Program Files\\Kestrova");
    ASSERT_TRUE(WriteSetting(L"installation_dir", L"C:\\Fax"));
    EXPECT_EQ(ReadSettingText(L"installation_dir"), L"C:\\Fax");
    SetRaw(L"installation_dir", REG_SZ, withNul, sizeof(withNul));
    EXPECT_EQ(ReadSettingText(L"installation_dir"), L"C:\\Fax");
    SetOutside(L"installation_dir", fits);
    EXPECT_EQ(ReadSettingText(L"installation_dir"), fits);
    ASSERT_TRUE(WriteSetting(L"installation_dir", tooLong));  // exactly 1,022 bytes: still fits
    EXPECT_EQ(ReadSettingText(L"installation_dir"), tooLong);
    SetOutside(L"installation_dir", tooLong);
    EXPECT_EQ(ReadSettingText(L"installation_dir"), L"");
    SetRaw(L"installation_dir", REG_BINARY, std::wstring(512, L'e').c_str(), 1023);  // odd size: 511 whole units
    EXPECT_EQ(ReadSettingText(L"installation_dir"), std::wstring(511, L'e'));
}

TEST(ReadSettingTextMissing, MissingValueOrKeyGivesEmptyText) {
    CreateSettingsKey();
    EXPECT_EQ(ReadSettingText(L"installation_dir"), L"");
    DeleteSettingsKey();
    EXPECT_EQ(ReadSettingText(L"installation_dir"), L"");
    EXPECT_FALSE(SettingsKeyExists());
}

class PrintFolderTest : public TempFolderTest {
protected:
    void SetUp() override { CreateDirectoryW(folder_.c_str(), nullptr); }
    const std::wstring folder_ = dir_ + L"\\print\\";
};

TEST_F(PrintFolderTest, DeletesEveryFileButKeepsSubfoldersAndTheirContent) {
    for (const wchar_t* name : {L"job1.tiff", L"job.pdf", L"no-extension", L".hidden"}) {
        WriteFileBytes(folder_ + name, "data");
    }
    ASSERT_TRUE(CreateDirectoryW((folder_ + L"old").c_str(), nullptr));
    WriteFileBytes(folder_ + L"old\\kept.pdf", "kept");

    DeleteFilesInFolder(folder_, L"*.*");

    for (const wchar_t* name : {L"job1.tiff", L"job.pdf", L"no-extension", L".hidden"}) {
        EXPECT_FALSE(FileExists(folder_ + name)) << testing::PrintToString(std::wstring(name));
    }
    EXPECT_TRUE(FileExists(folder_));
    EXPECT_EQ(ReadFileBytes(folder_ + L"old\\kept.pdf"), "kept");
}

TEST_F(PrintFolderTest, MissingOrEmptyFolderIsLeftAsItIs) {
    EXPECT_EQ(DeleteFilesInFolder(folder_, L"*.*"), FolderEmptying::done);
    EXPECT_TRUE(FileExists(folder_));
    EXPECT_EQ(DeleteFilesInFolder(dir_ + L"\\missing\\", L"*.*"), FolderEmptying::missing);
    EXPECT_FALSE(FileExists(dir_ + L"\\missing"));
}

// The uninstaller runs with an administrator's rights, and users write into the print folder: a
// link there, or a print folder that is one, must not get anything outside the folder deleted.
class PrintFolderLinks : public PrintFolderTest {
protected:
    void SetUp() override {
        PrintFolderTest::SetUp();
        CreateDirectoryW(elsewhere_.c_str(), nullptr);
        CreateDirectoryW((elsewhere_ + L"\\sub").c_str(), nullptr);
        for (const auto& [name, bytes] : kElsewhere) WriteFileBytes(elsewhere_ + L"\\" + name, bytes);
    }
    // Every file of the other folder, byte for byte, and nothing more or less.
    void ExpectElsewhereIntact() {
        for (const auto& [name, bytes] : kElsewhere)
            EXPECT_EQ(ReadFileBytes(elsewhere_ + L"\\" + name), bytes) << testing::PrintToString(std::wstring(name));
        EXPECT_EQ(FilesIn(elsewhere_).size(), 3u);
        EXPECT_EQ(FilesIn(elsewhere_ + L"\\sub").size(), 1u);
    }

    static constexpr std::pair<const wchar_t*, const char*> kElsewhere[] = {
        {L"keep1.txt", "keep one\r\n"}, {L"report.docx", "PK\x03\x04 report"}, {L"sub\\inner.txt", "inner"}};
    const std::wstring elsewhere_ = dir_ + L"\\elsewhere";
};

TEST_F(PrintFolderLinks, PrintFolderThatIsALinkHasNothingDeletedThroughIt) {
    for (LinkKind kind : {LinkKind::junction, LinkKind::folderSymbolicLink}) {
        ASSERT_TRUE(RemoveDirectoryW(folder_.c_str()));
        {
            FileLink print(dir_ + L"\\print", elsewhere_, kind);
            ASSERT_TRUE(print.Made());
            SCOPED_TRACE(print.How());
            std::printf("print folder as a %s\n", print.How());
            ASSERT_EQ(ReadFileBytes(folder_ + L"keep1.txt"), "keep one\r\n");  // the link leads there

            EXPECT_EQ(DeleteFilesInFolder(folder_, L"*.*"), FolderEmptying::link);
            ExpectElsewhereIntact();
        }
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    }
}

// A link inside the folder goes as the link, never what it leads to. Wine shows its links (Unix
// ones) to folders as reparse points but a link to a file as a plain file, and deletes the target
// when asked to delete such a link: there the links stay, and so does everything they lead to.
TEST_F(PrintFolderLinks, LinksInsideThePrintFolderAreNeverFollowed) {
    WriteFileBytes(folder_ + L"job.pdf", "page");
    FileLink fileLink(folder_ + L"letter.txt", elsewhere_ + L"\\keep1.txt", LinkKind::fileSymbolicLink);
    FileLink junction(folder_ + L"linked", elsewhere_, LinkKind::junction);
    FileLink folderLink(folder_ + L"linked-sub", elsewhere_ + L"\\sub", LinkKind::folderSymbolicLink);
    for (const FileLink* link : {&fileLink, &junction, &folderLink}) {
        ASSERT_TRUE(link->Made());
        std::printf("link inside the print folder: %s\n", link->How());
    }
    ASSERT_EQ(ReadFileBytes(folder_ + L"letter.txt"), "keep one\r\n");
    ASSERT_EQ(ReadFileBytes(folder_ + L"linked-sub\\inner.txt"), "inner");

    EXPECT_EQ(DeleteFilesInFolder(folder_, L"*.*"), FolderEmptying::done);

    EXPECT_FALSE(FileExists(folder_ + L"job.pdf"));
    ExpectElsewhereIntact();
    const struct {
        const FileLink& link;
        const wchar_t* name;
    } links[] = {{fileLink, L"letter.txt"}, {junction, L"linked"}, {folderLink, L"linked-sub"}};
    for (const auto& l : links) {
        const bool unixLink = std::string(l.link.How()) == "Unix symbolic link";
        EXPECT_EQ(FileExists(folder_ + l.name), unixLink) << testing::PrintToString(std::wstring(l.name));
    }
}

// Keys are made in the same view the uninstaller deletes from.
void MakeKey(const std::wstring& path, bool withValue = true) {
    unique_hkey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | kSettingsView,
                              nullptr, key.put(), nullptr),
              ERROR_SUCCESS)
        << path.size();
    if (withValue) {
        ASSERT_EQ(RegSetValueExW(key.get(), L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4), ERROR_SUCCESS);
    }
}

bool KeyExists(const std::wstring& path) {
    unique_hkey key;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | kSettingsView, key.put()) == ERROR_SUCCESS;
}

struct TreeResult {
    bool deleted;
    std::string output;
    std::wstring pathAfter;
};

TreeResult DeleteSettingsTree() {
    KeyPathBuffer path;
    std::wcscpy(path, kSettingsKeyPath);
    testing::internal::CaptureStdout();
    // On a thread of its own: a walk that never ends fails the run at once instead of hanging it.
    auto walk = std::async(std::launch::async, [&path] { return DeleteKeyTree(HKEY_LOCAL_MACHINE, path); });
    if (walk.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "DeleteKeyTree did not end within 30 s\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    bool deleted = walk.get();
    return {deleted, testing::internal::GetCapturedStdout(), path};
}

class DeleteKeyTreeTest : public SettingsKeyTest {};

TEST_F(DeleteKeyTreeTest, KeyWithValuesOnlyGoesAtOnce) {
    SetOutside(L"installation_dir", L"C:\\Fax");
    SetOutside(L"IsWin64", L"1");
    auto result = DeleteSettingsTree();
    EXPECT_TRUE(result.deleted);
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(SettingsKeyExists());
}

TEST_F(DeleteKeyTreeTest, NestedSubkeysAreDeletedCompletely) {
    const std::wstring root = kSettingsKeyPath;
    SetOutside(L"installation_dir", L"C:\\Fax");
    for (const wchar_t* sub : {L"\\a\\a1\\a1x", L"\\a\\a1\\a1y", L"\\a\\a2", L"\\b\\b1\\b1x", L"\\c"}) {
        MakeKey(root + sub);
    }
    MakeKey(root + L"\\b\\b2\\empty", false);
    ASSERT_TRUE(KeyExists(root + L"\\b\\b1\\b1x"));

    auto result = DeleteSettingsTree();

    EXPECT_TRUE(result.deleted);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.pathAfter, root);
    EXPECT_FALSE(SettingsKeyExists());
    EXPECT_FALSE(SettingsKeyExistsIn64BitView());
}

TEST(DeleteKeyTreeMissing, MissingKeyIsReportedAndCountsAsDone) {
    DeleteSettingsKey();
    auto result = DeleteSettingsTree();
    EXPECT_TRUE(result.deleted);
    EXPECT_EQ(result.output, "Key not found.\n");
}

// Registry values of a key in the 32-bit view, by name; empty when the key is missing.
std::vector<std::wstring> ValuesOf(const std::wstring& path) {
    std::vector<std::wstring> names;
    unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | kSettingsView, key.put()) != ERROR_SUCCESS)
        return names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD chars = 256;
        if (RegEnumValueW(key.get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, chars);
    }
    return names;
}

// Whatever the settings key holds, the walk ends, deletes no key outside it, and deletes every
// value it can reach even where a branch has to stay.
TEST_F(DeleteKeyTreeTest, LinksAreDeletedAsLinksAndAStuckBranchLeavesNoValueBehind) {
    const std::wstring root = kSettingsKeyPath;
    const std::wstring outside = L"SOFTWARE\\KestrovaOutside";
    const std::wstring outsideTarget = L"\\Registry\\Machine\\Software\\Wow6432Node\\KestrovaOutside";
    const std::wstring chain = L"\\" + std::wstring(200, L'a') + L"\\" + std::wstring(200, L'b') + L"\\" +
                               std::wstring(200, L'c');  // 17 + 603 characters: past the 520 of the buffer
    struct Case {
        const char* what;
        std::function<void()> build;
        bool deleted;
    } cases[] = {
        {"a link to a key outside",
         [&] {
             MakeKey(outside + L"\\inner");
             CreateLink(root + L"\\link", outsideTarget);
         },
         true},
        {"a link to a missing key",
         [&] { CreateLink(root + L"\\dangling", L"\\Registry\\Machine\\Software\\NoSuchKey"); }, true},
        {"links beside and below ordinary keys",
         [&] {
             MakeKey(outside + L"\\inner");
             MakeKey(root + L"\\jobs\\last");
             CreateLink(root + L"\\jobs\\link", outsideTarget);
             CreateLink(root + L"\\jobs\\last\\dangling", L"\\Registry\\Machine\\Software\\NoSuchKey");
         },
         true},
        {"a chain deeper than the buffer, the password beside it",
         [&] {
             MakeKey(root + L"\\0 first");
             MakeKey(root + chain.substr(0, 201));
             MakeKey(root + chain.substr(0, 402));
             MakeKey(root + chain);
             MakeKey(root + L"\\z after");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CreateSettingsKey();
        SetOutside(L"password", L"secret");
        SetOutside(L"installation_dir", L"C:\\Fax");
        c.build();
        const auto outsideValues = ValuesOf(outside + L"\\inner");

        auto result = DeleteSettingsTree();

        EXPECT_EQ(result.deleted, c.deleted);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.pathAfter, root);
        EXPECT_EQ(SettingsKeyExists(), !c.deleted);
        EXPECT_EQ(ValuesOf(root), std::vector<std::wstring>{});  // the password too
        EXPECT_FALSE(KeyExists(root + L"\\0 first"));
        EXPECT_FALSE(KeyExists(root + L"\\z after"));
        if (!c.deleted) {
            // The chain stays as far as the buffer could not reach, its reachable keys emptied.
            EXPECT_TRUE(KeyExists(root + chain));
            EXPECT_EQ(ValuesOf(root + chain.substr(0, 201)), std::vector<std::wstring>{});
            EXPECT_EQ(ValuesOf(root + chain.substr(0, 402)), std::vector<std::wstring>{});
            EXPECT_EQ(ValuesOf(root + chain), std::vector<std::wstring>{L"v"});
        }
        // What a link pointed at is not ours and stays as it was.
        EXPECT_EQ(ValuesOf(outside + L"\\inner"), outsideValues);
        DeleteKeyAndBelow(outside);
    }
}

TEST_F(DeleteKeyTreeTest, PathTooLongForTheBufferEndsThatBranch) {
    const std::wstring root = kSettingsKeyPath;
    const std::wstring a = L"\\" + std::wstring(200, L'a');
    const std::wstring b = L"\\" + std::wstring(200, L'b');
    const std::wstring c = L"\\" + std::wstring(200, L'c');
    MakeKey(root + L"\\0 reachable\\child");  // enumerated before the long branch
    MakeKey(root + a + b + c);                // 17 + 3 * 201 characters: more than the buffer holds
    MakeKey(root + L"\\z after");

    auto result = DeleteSettingsTree();

    EXPECT_FALSE(result.deleted);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.pathAfter, root);
    EXPECT_FALSE(KeyExists(root + L"\\0 reachable"));
    EXPECT_TRUE(KeyExists(root + a + b + c));
    EXPECT_TRUE(SettingsKeyExists());
}

}  // namespace
