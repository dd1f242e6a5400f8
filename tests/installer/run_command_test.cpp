// RunCommandAndWait against small programs that log when they start and end.
#include <gtest/gtest.h>

#include "process.h"
#include "run_command.h"
#include "temp_folder.h"
#include "text.h"

namespace kestrova::test {
namespace {

// Runs real copies of a small logging program through RunCommandAndWait and judges from what they
// wrote whether the call waited, passed the parameters on and ran the right file. Stub puts a copy
// into dir_ under a chosen name, and the copies there append to one stub_log.txt, so the order of
// its lines is the order in which the programs started and ended. Other tests check that a missing
// program gives an error and how long the path of the service program may get.
class RunCommandTest : public TempFolderTest {
protected:
    // A copy of the stub under name; it logs into dir_\stub_log.txt.
    std::wstring Stub(const std::wstring& name) {
        std::wstring path = dir_ + L"\\" + name;
        EXPECT_TRUE(CopyFileW(ProgramPath(L"stub_command").c_str(), path.c_str(), FALSE));
        return path;
    }
    std::string Log() { return ReadFileBytes(dir_ + L"\\stub_log.txt"); }
};

TEST_F(RunCommandTest, WaitsUntilTheProgramHasEnded) {
    for (bool elevate : {false, true}) {
        // Both rounds use the same name and log, so an end line left from the first would let the
        // second pass.
        DeleteFileW((dir_ + L"\\stub_log.txt").c_str());
        std::wstring slow = Stub(L"slow.exe");
        // The program sleeps 700 ms before it notes its end; a call that returned early would
        // leave no end line for the check below.
        RunCommandAndWait(elevate, L"\"" + slow + L"\"", L"700");
        EXPECT_NE(Log().find("end|slow.exe\n"), std::string::npos) << "elevate " << elevate << ": " << Log();
    }
}

TEST_F(RunCommandTest, SecondCommandStartsAfterTheFirstEnded) {
    std::wstring first = Stub(L"first.exe");
    std::wstring second = Stub(L"second.exe");
    RunCommandAndWait(false, L"\"" + first + L"\"", L"700");
    RunCommandAndWait(true, L"\"" + second + L"\"", L"0");
    std::string log = Log();
    size_t firstEnd = log.find("end|first.exe");
    size_t secondStart = log.find("start|second.exe");
    // A missing line gives npos, the largest size_t, so without these two checks a second program
    // that never started would pass the comparison.
    ASSERT_NE(firstEnd, std::string::npos) << log;
    ASSERT_NE(secondStart, std::string::npos) << log;
    EXPECT_LT(firstEnd, secondStart) << log;
}

TEST_F(RunCommandTest, ParametersArriveAsGiven) {
    CreateDirectoryW((dir_ + L"\\with space").c_str(), nullptr);
    std::wstring program = dir_ + L"\\with space\\KestrovaService.exe";
    ASSERT_TRUE(CopyFileW(ProgramPath(L"stub_command").c_str(), program.c_str(), FALSE));
    RunCommandAndWait(false, L"\"" + program + L"\"", L"-install \"two words\" x");
    std::string log = ReadFileBytes(dir_ + L"\\with space\\stub_log.txt");
    EXPECT_NE(log.find("start|KestrovaService.exe|\"" + Utf8FromWide(program) + "\" -install \"two words\" x\n"),
              std::string::npos)
        << log;
}

TEST_F(RunCommandTest, MissingProgramReturnsAtOnceWithItsError) {
    DWORD error = RunCommandAndWait(false, L"\"" + dir_ + L"\\missing.exe\"", L"-install");
    EXPECT_NE(error, 0u);
    error = RunCommandAndWait(true, dir_ + L"\\missing.exe", L"start KestrovaService");
    EXPECT_NE(error, 0u);
}

// net is started elevated: a net.exe planted in the current directory must not be the one run.
TEST_F(RunCommandTest, NetIsTheSystemsOwnNotOneInTheCurrentDirectory) {
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    std::wstring net = SystemNetPath();
    EXPECT_EQ(net, std::wstring(system, n) + L"\\net.exe");
    EXPECT_TRUE(FileExists(net));

    Stub(L"net.exe");
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    SetCurrentDirectoryW(dir_.c_str());
    RunCommandAndWait(true, net, kServiceStopParameters);
    // The current directory belongs to the whole process, so it is put back for whatever runs
    // next.
    SetCurrentDirectoryW(previous);
    EXPECT_EQ(Log(), "");
}

TEST(ServiceProgramPathTest, QuotesTheProgramInTheInstallationDirectory) {
    EXPECT_EQ(ServiceProgramPath(L"C:\\Fax"), std::optional<std::wstring>(L"\"C:\\Fax\\KestrovaService.exe\""));
    // 237 characters fill the 260 of the path with its terminator; one more does not fit.
    std::wstring longest = L"C:\\" + std::wstring(234, L'a');
    ASSERT_EQ(longest.size(), 237u);
    ASSERT_TRUE(ServiceProgramPath(longest));
    // 237 for the directory, 1 backslash, 19 for the file name and 2 quotes make 259; the quotes
    // count towards the limit.
    EXPECT_EQ(ServiceProgramPath(longest)->size(), 259u);
    EXPECT_FALSE(ServiceProgramPath(longest + L"a"));
}

}  // namespace
}  // namespace kestrova::test
