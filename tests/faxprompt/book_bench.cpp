// book_bench: what a large address book costs KestrovaPopupDlg, measured side by side with a small
// one in the same run (scripts/bench book). Not a test: it prints figures with their goals.
//
//  - start to ready: from starting the program until its dialog is shown with the list filled;
//  - add and delete: AddAddressBookEntry and RemoveAddressBookEntries on the book file;
//  - delete in the dialog: the Delete button until the list shows the book again;
//  - picking an entry with a 1 MB fax number, against the time the fax-number field itself takes
//    to be given that text: what the page adds on top of the edit control. (Letters, not digits:
//    Wine's edit control takes time in the square of the length for a long run of digits.)
//
// Each figure is the median of several rounds, small and large alternating so that both see the
// same machine. Exit code 1 when a goal is missed.
#include "address_book.h"
#include "process.h"
#include "registry_fixture.h"
#include "window_driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace kestrova;
using namespace kestrova::test;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::string Book(int entries) {
    std::string bytes;
    char line[64];
    for (int i = 0; i < entries; ++i) {
        std::snprintf(line, sizeof(line), "Recipient %05d,%011d\r\n", i, 10000000 + i);
        bytes += line;
    }
    return bytes;
}

struct Figures {
    std::vector<double> start, add, remove, dialogDelete, pick, fieldAlone;
};

// One round on a book of `entries`: the dialog's start and its Delete, then the file operations.
bool Round(const std::wstring& path, int entries, Figures& figures) {
    WriteFileBytes(path, Book(entries));
    SetOutside(L"csv", path);
    const auto t0 = Clock::now();
    DrivenProgram program = DrivenProgram::Start(ProgramPath(L"KestrovaPopupDlg"));
    HWND dialog = program.WaitForDialog(L"Kestrova Fax");
    const auto t1 = Clock::now();
    HWND list = dialog ? FindControl(dialog, 1009) : nullptr;
    if (!list || ListItemCount(list) != entries) {
        std::printf("the dialog did not come up with %d entries\n", entries);
        return false;
    }
    figures.start.push_back(Ms(t0, t1));

    SelectListItem(list, 0);
    const auto t2 = Clock::now();
    Click(FindControl(dialog, 1014));
    const bool refilled = WaitUntil([&] { return ListItemCount(list) == entries - 1; });
    const auto t3 = Clock::now();
    if (!refilled) {
        std::printf("Delete did not refill the list of %d entries\n", entries);
        return false;
    }
    figures.dialogDelete.push_back(Ms(t2, t3));
    Click(FindControl(dialog, IDCANCEL));
    program.WaitForExit();

    const auto t4 = Clock::now();
    AddAddressBookEntry(path, L"Smith, John", L"99999999999");
    const auto t5 = Clock::now();
    RemoveAddressBookEntries(path, L"99999999999");
    const auto t6 = Clock::now();
    figures.add.push_back(Ms(t4, t5));
    figures.remove.push_back(Ms(t5, t6));
    return true;
}

// One round of the long entry: picked in the list, then the same text put straight into the field.
bool LongEntryRound(const std::wstring& path, Figures& figures) {
    constexpr size_t kLength = 1000 * 1000;
    const std::string number = "1" + std::string(kLength - 2, 'x') + "9";
    WriteFileBytes(path, "Short,11111111111\r\nLong," + number + "\r\n");
    SetOutside(L"csv", path);
    DrivenProgram program = DrivenProgram::Start(ProgramPath(L"KestrovaPopupDlg"));
    HWND dialog = program.WaitForDialog(L"Kestrova Fax");
    HWND list = dialog ? FindControl(dialog, 1009) : nullptr;
    HWND field = dialog ? FindControl(dialog, 1002) : nullptr;
    if (!list || !field || ListItemCount(list) != 2) {
        std::printf("the dialog did not come up with the long entry\n");
        return false;
    }
    const auto filled = [&] { return SendMessageW(field, WM_GETTEXTLENGTH, 0, 0) == static_cast<LRESULT>(kLength); };
    const auto t0 = Clock::now();
    ClickListItem(list, 0);
    const bool picked = WaitUntil(filled, 60000);
    const auto t1 = Clock::now();
    SetText(field, L"");
    const std::wstring text(number.begin(), number.end());
    const auto t2 = Clock::now();
    SetText(field, text);
    const bool set = WaitUntil(filled, 60000);
    const auto t3 = Clock::now();
    Click(FindControl(dialog, IDCANCEL));
    program.WaitForExit();
    if (!picked || !set) {
        std::printf("the long entry did not reach the fax-number field\n");
        return false;
    }
    figures.pick.push_back(Ms(t0, t1));
    figures.fieldAlone.push_back(Ms(t2, t3));
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int rounds = argc > 1 ? _wtoi(argv[1]) : 7;
    const int smallBook = 3, largeBook = 10000;
    CreateSettingsKey();
    const std::wstring dir = MakeTempDir(L"bookbench");
    Figures small, large, warmUp;
    // The first start of a program in a fresh prefix pays for loading it; that round is not counted.
    bool ok = Round(dir + L"\\small.csv", smallBook, warmUp) && Round(dir + L"\\large.csv", largeBook, warmUp);
    for (int r = 0; r < rounds && ok; ++r) {
        ok = Round(dir + L"\\small.csv", smallBook, small) && Round(dir + L"\\large.csv", largeBook, large);
    }
    for (int r = 0; r < 3 && ok; ++r) ok = LongEntryRound(dir + L"\\long.csv", large);
    RemoveTree(dir);
    DeleteSettingsKey();
    if (!ok) return 1;

    const double startSmall = Median(small.start), startLarge = Median(large.start);
    const double ratio = startLarge / startSmall;
    const double addLarge = Median(large.add), removeLarge = Median(large.remove);
    bool met = true;
    auto verdict = [&](bool pass) {
        met = met && pass;
        return pass ? "met" : "MISSED";
    };
    std::printf("book: median of %d rounds, %d and %d entries\n", rounds, smallBook, largeBook);
    std::printf("book start to ready: %.0f ms (%d) vs %.0f ms (%d), ratio %.2f   goal <= 1.50: %s\n", startSmall,
                smallBook, startLarge, largeBook, ratio, verdict(ratio <= 1.5));
    std::printf("book add:    %.1f ms (%d) vs %.1f ms (%d)   goal < 100 ms: %s\n", Median(small.add), smallBook, addLarge,
                largeBook, verdict(addLarge < 100));
    std::printf("book delete: %.1f ms (%d) vs %.1f ms (%d)   goal < 100 ms: %s\n", Median(small.remove), smallBook,
                removeLarge, largeBook, verdict(removeLarge < 100));
    const double dialogDeleteLarge = Median(large.dialogDelete);
    std::printf("book Delete in the dialog, list shown again: %.0f ms (%d) vs %.0f ms (%d)   goal < 100 ms: %s\n",
                Median(small.dialogDelete), smallBook, dialogDeleteLarge, largeBook, verdict(dialogDeleteLarge < 100));
    const double pick = Median(large.pick), fieldAlone = Median(large.fieldAlone);
    std::printf("book pick of a 1 MB entry: %.0f ms, the field given the same text: %.0f ms, ratio %.2f   "
                "goal <= 1.50: %s\n",
                pick, fieldAlone, pick / fieldAlone, verdict(pick <= 1.5 * fieldAlone));
    return met ? 0 : 1;
}
