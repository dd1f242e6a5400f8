// The refresh lock of the stored OAuth sign-in, through the real KestrovaSendEmail: how long a job
// waits (longer than any refresh of ours may hold it), what it says when the wait runs out, who may
// open the lock; against the loopback token endpoint (smtp_with_server.sh starts it).
#include "oauth_send_fixture.h"
#include "process.h"
#include "settings.h"

#include <aclapi.h>
#include <sddl.h>

#include "refresh_lock.h"
#include "text.h"

#include <set>
#include <thread>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// A provider that takes 25 s for every answer and the secret only as HTTP Basic: the first job holds
// the lock for two requests (50 s), the second, started a second later, waits for it and then needs
// one request; both send, and neither gives up waiting.
TEST_F(OAuthSend, SlowProviderThatTakesOnlyBasicServesTwoJobsStartedTogether) {
    const SmtpServer& server = SmtpServer::Get();
    StoreJob({{L"port", server.Port(L"oauth")},
              {L"oauth_token_url", TokenUrl(L"/slow/25/basic/token")},
              {L"oauth_client_id", clientId_},
              {L"oauth_client_secret", clientSecret_},
              {L"oauth_refresh_token", CurrentRefreshToken()}});
    std::vector<unique_handle> senders;
    senders.push_back(StartProgram(ProgramPath(L"KestrovaSendEmail")));
    Sleep(1000);
    senders.push_back(StartProgram(ProgramPath(L"KestrovaSendEmail")));
    for (const unique_handle& sender : senders) {
        ASSERT_TRUE(sender);
        ASSERT_EQ(WaitForSingleObject(sender.get(), 240000), WAIT_OBJECT_0);
    }
    const std::string log = ReadFileBytes(logPath_);
    EXPECT_EQ(Count(log, "Email - Sent Successfully."), 2u) << log;
    EXPECT_EQ(log.find("busy"), std::string::npos) << log;
    EXPECT_EQ(server.Mails().size(), 2u);
    const std::string events = server.Events();
    EXPECT_EQ(Count(events, "refused the client: no basic"), 1u) << events;
    EXPECT_EQ(Count(events, "token /token refresh_token"), 2u) << events;
    EXPECT_EQ(ReadRaw(L"oauth_refresh_token")->bytes, Utf16Bytes(CurrentRefreshToken())) << "the last token issued";
}

// A program that is not ours holds the refresh lock and never lets go: the job waits the documented
// time (longer than any refresh of ours may hold it), then says who held it and what to do, and
// sends nothing.
TEST_F(OAuthSend, LockHeldForEverEndsTheJobAfterTheDocumentedWaitSayingWhatHeldIt) {
    const SmtpServer& server = SmtpServer::Get();
    StoreJob({{L"port", server.Port(L"oauth")},
              {L"oauth_token_url", TokenUrl(L"/token")},
              {L"oauth_client_id", clientId_},
              {L"oauth_client_secret", clientSecret_},
              {L"oauth_refresh_token", CurrentRefreshToken()}});
    const unique_handle held(CreateMutexW(nullptr, TRUE, L"Global\\KestrovaFaxOAuthRefresh"));
    ASSERT_TRUE(held);
    Run run = RunSender();
    ReleaseMutex(held.get());
    ExpectFailure(run, 0, "find the program that holds Global\\KestrovaFaxOAuthRefresh");
    EXPECT_EQ(run.Description(),
              "The stored OAuth sign-in was kept busy for longer than " + std::to_string(kRefreshLockWaitMs / 1000) +
                  " s (longer than any refresh of ours may take) by a program that is not part of Kestrova Fax (it "
                  "left no note of itself), so the mail was not sent.");
    EXPECT_GE(run.seconds, kRefreshLockWaitMs / 1000.0);
    EXPECT_LT(run.seconds, kRefreshLockWaitMs / 1000.0 + 20);
    EXPECT_EQ(server.Events().find("token "), std::string::npos) << "no token request: " << server.Events();
    EXPECT_TRUE(server.Mails().empty());
}

// A holder of ours notes itself beside the lock, so a program that waited in vain can name it; the
// lock opens only to the system and administrators. Wine runs every program with one token that is
// in Administrators, so no refusal can be seen here: the access list itself is what is checked.
TEST(RefreshLock, WaiterNamesAHolderOfOursAndTheLockOpensOnlyToSystemAndAdministrators) {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const unique_handle releaseOwner(release);
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const unique_handle takenOwner(taken);
    HANDLE mutex = nullptr;
    std::thread holder([&] {
        const RefreshLock lock(LockUse::Refresh);
        mutex = lock.Handle();
        EXPECT_TRUE(lock.Held());
        SetEvent(taken);
        WaitForSingleObject(release, 30000);
    });
    ASSERT_EQ(WaitForSingleObject(taken, 30000), WAIT_OBJECT_0);
    {
        const RefreshLock waiter(LockUse::Refresh, 200);
        EXPECT_FALSE(waiter.Held());
        EXPECT_EQ(waiter.Holder().pid, GetCurrentProcessId());
        EXPECT_EQ(waiter.Holder().use, LockUse::Refresh);
        EXPECT_EQ(waiter.Holder().program, ProgramBaseName() + L".exe");
        const std::string pid = std::to_string(GetCurrentProcessId());
        EXPECT_NE(LockBusyProblem(waiter, kRefreshLockWaitMs)
                      .find("by " + Utf8FromWide(ProgramBaseName()) + ".exe (process " + pid + ", refreshing)"),
                  std::string::npos)
            << LockBusyProblem(waiter, kRefreshLockWaitMs);
        EXPECT_NE(LockBusyAdvice(waiter).find("end process " + pid), std::string::npos) << LockBusyAdvice(waiter);

        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(GetSecurityInfo(waiter.Handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        const unique_hlocal owned(descriptor);
        ASSERT_NE(dacl, nullptr) << "a lock without an access list is open to everyone";
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(descriptor, &control, &revision);
        EXPECT_TRUE(control & SE_DACL_PROTECTED) << "nothing inherited from the namespace";
        std::set<std::wstring> allowed;
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            ASSERT_TRUE(GetAce(dacl, i, &ace));
            const auto* header = static_cast<ACE_HEADER*>(ace);
            ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
            auto* allowedAce = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            wchar_t* sid = nullptr;
            ASSERT_TRUE(ConvertSidToStringSidW(&allowedAce->SidStart, &sid));
            const unique_hlocal sidOwner(sid);
            allowed.insert(sid);
        }
        EXPECT_EQ(allowed, (std::set<std::wstring>{L"S-1-5-18", L"S-1-5-32-544"}))
            << "only the system (S-1-5-18) and administrators (S-1-5-32-544)";
    }
    SetEvent(release);
    holder.join();
    EXPECT_NE(mutex, nullptr);
    const RefreshLock after(LockUse::Refresh, 0);
    EXPECT_TRUE(after.Held()) << "let go by its holder";
}

}  // namespace
