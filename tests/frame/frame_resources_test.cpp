// The resources the frame gives every program with a window, read from the built program files:
// icon 128, the About item's text, the About box template, the manifest and the version resource.
#include <gtest/gtest.h>

#include "frame_resource.h"
#include "process.h"
#include "resource_reader.h"

namespace kestrova::test {
namespace {

// One program's expected texts. program is the file name and also what the version resource must
// show, while aboutName is what the About box shows. The two can differ: KestrovaInstall calls
// itself DorvikInstall there.
struct ProgramTexts {
    const wchar_t* program;
    const wchar_t* aboutItem;
    const wchar_t* aboutName;
    const wchar_t* versionLine;
    WORD version[4];
};

const ProgramTexts kPrograms[] = {
    {L"KestrovaPopupDlg", L"&About DorvikPopupDlg...", L"DorvikPopupDlg", L"DorvikPopupDlg, Version 1.0", {1, 0, 0, 2}},
    {L"KestrovaInstall", L"&About DorvikInstall...", L"DorvikInstall", L"DorvikInstall, Version 1.0", {1, 0, 0, 2}},
    {L"Uninstall", L"&About Uninstall...", L"Uninstall", L"Uninstall, Version 1.0", {1, 0, 0, 2}},
    {L"KestrovaErrorDlg", L"&About KestrovaErrorDlg...", L"KestrovaErrorDlg", L"KestrovaErrorDlg, Version 1.0", {1, 0, 0, 1}},
};

// Every check is an EXPECT, so one wrong item reports all its differences at once. The caller must
// have checked the item count before indexing.
void ExpectItem(const TemplateItem& item, const wchar_t* cls, int id, short x, short y, short cx, short cy) {
    EXPECT_EQ(item.className, cls);
    EXPECT_EQ(item.id, id);
    EXPECT_EQ(item.x, x);
    EXPECT_EQ(item.y, y);
    EXPECT_EQ(item.cx, cx);
    EXPECT_EQ(item.cy, cy);
}

TEST(FrameResources, EveryProgramCarriesTheFramesResourcesWithItsOwnTexts) {
    int checked = 0;
    for (const auto& p : kPrograms) {
        std::wstring exe = ProgramPath(p.program);
        // Skipped rows don't count in checked, so the test still fails at the end if no program
        // was found at all.
        if (!FileExists(exe)) continue;  // a program not built in this tree
        ++checked;
        SCOPED_TRACE(testing::Message() << "program " << std::string(p.program, p.program + wcslen(p.program)));

        EXPECT_TRUE(HasIconGroup(exe, IDR_MAINFRAME));
        EXPECT_EQ(ReadStringResource(exe, IDS_ABOUTBOX).value_or(L"<missing>"), p.aboutItem);

        auto about = ReadDialogTemplate(exe, IDD_ABOUTBOX);
        // The lines below dereference about, so a missing template has to stop here. ASSERT leaves
        // the whole test, and the programs after this one go unchecked.
        ASSERT_TRUE(about.has_value());
        EXPECT_EQ(about->caption, std::wstring(L"About ") + p.aboutName);
        EXPECT_EQ(about->cx, 170);
        EXPECT_EQ(about->cy, 62);
        EXPECT_EQ(about->font, L"MS Shell Dlg");
        EXPECT_EQ(about->pointSize, 8);
        const DWORD frame = DS_MODALFRAME | WS_CAPTION | WS_SYSMENU;
        // All three styles must be set, and other bits are free. Comparing with the mask matters
        // because WS_CAPTION is two bits, and a nonzero test would pass with just one.
        EXPECT_EQ(about->style & frame, frame);
        ASSERT_EQ(about->items.size(), 4u);
        ExpectItem(about->items[0], L"Static", -1, 14, 14, 21, 20);
        // The static type is a number in the low bits, not a flag, so it is masked out and
        // compared whole.
        EXPECT_EQ(about->items[0].style & SS_TYPEMASK, static_cast<DWORD>(SS_ICON));
        EXPECT_EQ(about->items[0].textOrdinal, IDR_MAINFRAME);
        ExpectItem(about->items[1], L"Static", -1, 42, 14, 114, 8);
        EXPECT_EQ(about->items[1].text, p.versionLine);
        EXPECT_TRUE(about->items[1].style & SS_NOPREFIX);  // "&" shown as typed
        ExpectItem(about->items[2], L"Static", -1, 42, 26, 114, 8);
        // This line's wording is left open; it only has to be there.
        EXPECT_FALSE(about->items[2].text.empty());
        ExpectItem(about->items[3], L"Button", IDOK, 113, 41, 50, 14);
        EXPECT_EQ(about->items[3].text, L"OK");
        EXPECT_EQ(about->items[3].style & BS_TYPEMASK, static_cast<DWORD>(BS_DEFPUSHBUTTON));

        std::string manifest = ReadManifest(exe);
        // A plain substring search: attribute order, quotes and spacing in the manifest must match
        // exactly.
        EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
        EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
        EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos);

        auto version = ReadVersionResource(exe);
        ASSERT_TRUE(version.has_value());
        EXPECT_TRUE(std::equal(p.version, p.version + 4, version->file));
        EXPECT_TRUE(std::equal(p.version, p.version + 4, version->product));
        std::wstring file = std::wstring(p.program) + L".exe";
        EXPECT_EQ(version->strings[L"FileDescription"], p.program);
        EXPECT_EQ(version->strings[L"InternalName"], file);
        EXPECT_EQ(version->strings[L"OriginalFilename"], file);
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace kestrova::test
