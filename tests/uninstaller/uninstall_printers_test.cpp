// Our printers and the driver: over the spooler stand-in for what Wine's spooler does not do as
// Windows does (refusing to open a printer, a listing that fails); the driver's environment also
// against Wine's spooler. That the installer's printer is deleted by these steps through Wine's
// spooler is shown with the installation steps.
#include "fake_spooler.h"
#include "registry_fixture.h"
#include "uninstall_printers.h"
#include "uninstall_steps.h"
#include "wine_spooler.h"

#include <gtest/gtest.h>

#include <winspool.h>

#include <optional>
#include <vector>

using namespace kestrova;
using namespace kestrova::test;
using Call = FakeSpooler::Call;

namespace {

// The expected survivors pin down the matching rule: the name must start with exactly "Kestrova
// Fax", case included. "Office Kestrova Fax" has it in the wrong place, the KESTROVA and kestrova
// entries differ in case, and "Kestrova Fa" is one letter short. "Kestrova Fax (Copy 3)" comes
// last, so skipped printers must not end the sweep.
TEST(DeleteFaxPrinters, DeletesOurPrinterAndItsCopiesOnly) {
    FakeSpooler spooler;
    for (const wchar_t* name : {L"Laser", L"Kestrova Fax", L"Office Kestrova Fax", L"Kestrova Fax (Copy 1)",
                                L"KESTROVA FAX (Copy 2)", L"kestrova fax backup", L"Kestrova Fa",
                                L"Kestrova Fax (Copy 3)"}) {
        spooler.AddPrinterNamed(name);
    }

    DeleteFaxPrinters(spooler);

    EXPECT_EQ(spooler.PrinterNames(), (std::vector<std::wstring>{L"Laser", L"Office Kestrova Fax",
                                                                  L"KESTROVA FAX (Copy 2)", L"kestrova fax backup",
                                                                  L"Kestrova Fa"}));
}

// The scripted refusal hits the first deletion only, so the plain "Kestrova Fax" stays while both
// copies still go: one failure must not stop the loop.
TEST(DeleteFaxPrinters, APrinterThatCannotBeOpenedStaysAndTheRestGo) {
    FakeSpooler spooler;
    spooler.AddPrinterNamed(L"Kestrova Fax");
    spooler.AddPrinterNamed(L"Kestrova Fax (Copy 1)");
    spooler.AddPrinterNamed(L"Kestrova Fax (Copy 2)");
    spooler.FailNext(Call::PurgeAndDeletePrinter, ERROR_ACCESS_DENIED);

    DeleteFaxPrinters(spooler);

    EXPECT_EQ(spooler.PrinterNames(), std::vector<std::wstring>{L"Kestrova Fax"});
}

// The one printer here would match, so its survival shows that nothing is deleted without a
// successful listing.
TEST(DeleteFaxPrinters, FailedEnumerationDeletesNothing) {
    FakeSpooler spooler;
    spooler.AddPrinterNamed(L"Kestrova Fax");
    spooler.FailNext(Call::ListPrinters, ERROR_ACCESS_DENIED);

    DeleteFaxPrinters(spooler);

    EXPECT_EQ(spooler.PrinterNames(), std::vector<std::wstring>{L"Kestrova Fax"});
}

class DriverEnvironment : public SettingsKeyTest {};

// Each case runs the whole chain from stored text through DriverEnvironmentFor to the deletion.
// The table expects the leading number to be read and compared with 1: blanks, a plus sign and
// trailing text do no harm ("1x" counts), while "11" is eleven and does not.
TEST_F(DriverEnvironment, OnlyIsWin64ReadingAsOneSelectsWindowsX64) {
    struct Case {
        const char* what;
        std::optional<std::wstring> text;  // nullopt: no value
        bool x64;
    } cases[] = {
        {"1", L"1", true},          {"blanks then 1", L"  1", true}, {"1 then text", L"1x", true},
        {"plus 1", L"+1", true},    {"0", L"0", false},              {"2", L"2", false},
        {"minus 1", L"-1", false},  {"empty", L"", false},           {"missing", std::nullopt, false},
        {"a word", L"yes", false},  {"11", L"11", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's value; otherwise "missing" would still see the text stored by
        // "empty".
        DeleteValue(L"IsWin64");
        if (c.text) SetOutside(L"IsWin64", *c.text);
        // The shipped uninstaller is a 32-bit program on 64-bit Windows: no environment is x86.
        FakeSpooler spooler;
        spooler.caller64 = false;
        // Both environments are registered, so a deletion succeeds whichever is chosen, and the
        // remaining one tells which it was.
        spooler.AddDriverNamed(kFaxDriverName, kEnvironmentX64);
        spooler.AddDriverNamed(kFaxDriverName, kEnvironmentX86);

        EXPECT_EQ(DeleteFaxDriver(spooler, DriverEnvironmentFor(ReadSettingText(L"IsWin64")), [](DWORD) {}), 1);

        // Must be an ASSERT, since the next check indexes drivers[0].
        ASSERT_EQ(spooler.drivers.size(), 1u);
        // The driver left behind is the one of the other environment.
        EXPECT_EQ(spooler.drivers[0].environment, c.x64 ? kEnvironmentX86 : kEnvironmentX64);
    }
}

// The number 1 in a REG_DWORD must not select x64 the way the text "1" does.
TEST_F(DriverEnvironment, OneStoredAsANumberIsNotText) {
    const DWORD one = 1;
    SetRaw(L"IsWin64", REG_DWORD, &one, sizeof(one));
    EXPECT_EQ(DriverEnvironmentFor(ReadSettingText(L"IsWin64")), L"");
}

TEST(DeleteFaxDriver, TriesAtMostSixTimesWithAPauseBeforeEachRetry) {
    struct Case {
        const char* what;
        bool registered;
        int failures;  // scripted refusals before the spooler answers for itself
        // Expected total of deletion calls, the first included: two refusals make three calls, and
        // six is the ceiling even when the driver never goes.
        int calls;
        bool gone;
    } cases[] = {
        {"deleted at once", true, 0, 1, true},
        {"in use twice, then deleted", true, 2, 3, true},
        {"in use five times, deleted by the last call", true, 5, 6, true},
        {"in use all the time", true, 6, 6, false},
        {"never registered", false, 0, 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSpooler spooler;
        if (c.registered) spooler.AddDriverNamed(kFaxDriverName);
        if (c.failures) spooler.FailNext(Call::DeleteDriver, ERROR_PRINTER_DRIVER_IN_USE, c.failures);
        std::vector<DWORD> pauses;

        // The callback records each pause instead of sleeping, so the retries cost the test no
        // time.
        const int calls = DeleteFaxDriver(spooler, L"", [&](DWORD ms) { pauses.push_back(ms); });

        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(spooler.CountCalls(Call::DeleteDriver), c.calls);
        // Parentheses matter: this is calls - 1 entries of 500, so six calls expect five pauses
        // and one call expects none. Braces would build a two-element list.
        EXPECT_EQ(pauses, std::vector<DWORD>(c.calls - 1, 500));
        // A driver that was never registered leaves the list empty from the start, so gone is not
        // consulted for that case.
        EXPECT_EQ(spooler.drivers.empty(), c.registered ? c.gone : true);
    }
}

// Wine's spooler takes a missing environment as the calling program's own, as Windows does: in the
// 32-bit build that is x86 although Windows (here Wine) is 64-bit.
TEST(DeleteFaxDriverInWine, DeletesTheDriverOfTheEnvironmentIsWin64Names) {
    const std::wstring own = sizeof(void*) == 8 ? kEnvironmentX64 : kEnvironmentX86;
    const std::wstring other = sizeof(void*) == 8 ? kEnvironmentX86 : kEnvironmentX64;
    struct Case {
        const wchar_t* isWin64;
        std::wstring deleted, kept;
    } cases[] = {
        {L"1", kEnvironmentX64, kEnvironmentX86},
        {L"0", own, other},
    };
    WindowsSpooler spooler;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.isWin64)));
        RemoveFaxPrintersAndDriver();
        for (const wchar_t* environment : {kEnvironmentX64, kEnvironmentX86}) {
            ASSERT_EQ(RegisterFaxDriverRecord(spooler, environment), static_cast<DWORD>(ERROR_SUCCESS));
            ASSERT_TRUE(DriverRegistered(kFaxDriverName, environment));
        }

        EXPECT_EQ(DeleteFaxDriver(spooler, DriverEnvironmentFor(c.isWin64), [](DWORD) {}), 1);

        EXPECT_FALSE(DriverRegistered(kFaxDriverName, c.deleted));
        EXPECT_TRUE(DriverRegistered(kFaxDriverName, c.kept));
    }
    RemoveFaxPrintersAndDriver();
}

}  // namespace
