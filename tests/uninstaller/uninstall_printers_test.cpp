// Our printers and the driver, over the scripted spooler (Wine's own does not open or delete
// printers as Windows does).
#include "fake_spooler.h"
#include "registry_fixture.h"
#include "uninstall_printers.h"
#include "uninstall_steps.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace kestrova;
using namespace kestrova::test;
using Call = FakeSpooler::Call;

namespace {

// The calls made on printers, in order, as "Call name".
std::vector<std::wstring> PrinterCalls(const FakeSpooler& spooler) {
    std::vector<std::wstring> out;
    for (const auto& r : spooler.calls) {
        switch (r.call) {
            case Call::Open: out.push_back(L"Open " + r.text); break;
            case Call::Purge: out.push_back(L"Purge " + r.text); break;
            case Call::Delete: out.push_back(L"Delete " + r.text); break;
            case Call::Close: out.push_back(L"Close " + r.text); break;
            default: break;
        }
    }
    return out;
}

TEST(DeleteFaxPrinters, DeletesOurPrinterAndItsCopiesOnly) {
    FakeSpooler spooler;
    for (const wchar_t* name : {L"Laser", L"Kestrova Fax", L"Office Kestrova Fax", L"Kestrova Fax (Copy 1)",
                                L"KESTROVA FAX (Copy 2)", L"kestrova fax backup", L"Kestrova Fa",
                                L"Kestrova Fax (Copy 3)"}) {
        spooler.AddPrinterNamed(name);
    }
    spooler.printers[1].queuedJobs = 3;

    DeleteFaxPrinters(spooler);

    EXPECT_EQ(spooler.PrinterNames(), (std::vector<std::wstring>{L"Laser", L"Office Kestrova Fax",
                                                                  L"KESTROVA FAX (Copy 2)", L"kestrova fax backup",
                                                                  L"Kestrova Fa"}));
    const std::vector<std::wstring> expected = {
        L"Open Kestrova Fax",          L"Purge Kestrova Fax",          L"Delete Kestrova Fax",
        L"Close Kestrova Fax",         L"Open Kestrova Fax (Copy 1)",  L"Purge Kestrova Fax (Copy 1)",
        L"Delete Kestrova Fax (Copy 1)", L"Close Kestrova Fax (Copy 1)", L"Open Kestrova Fax (Copy 3)",
        L"Purge Kestrova Fax (Copy 3)", L"Delete Kestrova Fax (Copy 3)", L"Close Kestrova Fax (Copy 3)",
    };
    EXPECT_EQ(PrinterCalls(spooler), expected);
}

TEST(DeleteFaxPrinters, APrinterThatCannotBeOpenedStaysAndTheRestGo) {
    FakeSpooler spooler;
    spooler.AddPrinterNamed(L"Kestrova Fax");
    spooler.AddPrinterNamed(L"Kestrova Fax (Copy 1)");
    spooler.AddPrinterNamed(L"Kestrova Fax (Copy 2)");
    spooler.FailNext(Call::Open, ERROR_ACCESS_DENIED);
    spooler.FailNext(Call::Purge, ERROR_ACCESS_DENIED);  // hits the second printer: still deleted

    DeleteFaxPrinters(spooler);

    EXPECT_EQ(spooler.PrinterNames(), std::vector<std::wstring>{L"Kestrova Fax"});
    EXPECT_EQ(spooler.CountCalls(Call::Delete), 2);
}

TEST(DeleteFaxPrinters, FailedEnumerationDeletesNothing) {
    FakeSpooler spooler;
    spooler.AddPrinterNamed(L"Kestrova Fax");
    spooler.FailNext(Call::ListPrinters, ERROR_ACCESS_DENIED);

    DeleteFaxPrinters(spooler);

    EXPECT_EQ(spooler.CountCalls(Call::Open), 0);
    EXPECT_EQ(spooler.PrinterNames(), std::vector<std::wstring>{L"Kestrova Fax"});
}

class DriverEnvironment : public SettingsKeyTest {};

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
        DeleteValue(L"IsWin64");
        if (c.text) SetOutside(L"IsWin64", *c.text);
        FakeSpooler spooler;
        spooler.AddDriverNamed(kFaxDriverName, L"Windows x64");
        spooler.AddDriverNamed(kFaxDriverName, L"");

        const wchar_t* environment = DriverEnvironmentFor(ReadSettingText(L"IsWin64"));
        EXPECT_EQ(DeleteFaxDriver(spooler, environment, [](DWORD) {}), 1);

        ASSERT_EQ(spooler.drivers.size(), 1u);
        // The driver left behind is the one of the other environment.
        EXPECT_EQ(spooler.drivers[0].environment, c.x64 ? L"" : L"Windows x64");
    }
}

TEST_F(DriverEnvironment, OneStoredAsANumberIsNotText) {
    const DWORD one = 1;
    SetRaw(L"IsWin64", REG_DWORD, &one, sizeof(one));
    EXPECT_EQ(DriverEnvironmentFor(ReadSettingText(L"IsWin64")), nullptr);
}

TEST(DeleteFaxDriver, TriesAtMostSixTimesWithAPauseBeforeEachRetry) {
    struct Case {
        const char* what;
        bool registered;
        int failures;  // scripted refusals before the spooler answers for itself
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

        const int calls = DeleteFaxDriver(spooler, nullptr, [&](DWORD ms) { pauses.push_back(ms); });

        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(spooler.CountCalls(Call::DeleteDriver), c.calls);
        EXPECT_EQ(pauses, std::vector<DWORD>(c.calls - 1, 500));
        EXPECT_EQ(spooler.drivers.empty(), c.registered ? c.gone : true);
    }
}

}  // namespace
