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
#include "token_source.h"

#include <set>
#include <thread>

using namespace kestrova;
using namespace kestrova::test;

namespace {

// What a program that is not ours can make under the locks' names before any of ours: the lock
// itself and the holder's note beside it, with its own access list, and a note naming a process
// for a person to end (4, the system's own).
class Squatter {
public:
    Squatter(const wchar_t* sddl, const wchar_t* name, bool lock = true, bool note = true) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
            << Utf8FromWide(sddl);
        const unique_hlocal owned(descriptor);
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        if (lock) {
            mutex_.reset(CreateMutexW(&attributes, TRUE, name));
            EXPECT_TRUE(mutex_);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "made first";
        }
        if (note) {
            mapping_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, 4096,
                                              (std::wstring(name) + L"-holder").c_str()));
            EXPECT_TRUE(mapping_);
            view_.reset(MapViewOfFile(mapping_.get(), FILE_MAP_WRITE, 0, 0, 0));
            EXPECT_TRUE(view_);
            // As a holder of ours would note itself: process 4, refreshing, KestrovaSettings.exe.
            auto* words = static_cast<DWORD*>(view_.get());
            words[0] = 4;
            words[1] = static_cast<DWORD>(LockUse::Refresh);
            wcscpy(reinterpret_cast<wchar_t*>(words + 2), L"KestrovaSettings.exe");
        }
    }
    ~Squatter() {
        if (mutex_) ReleaseMutex(mutex_.get());
    }

private:
    unique_handle mutex_, mapping_;
    unique_mapped_view view_;
};

// The access lists a program that is not ours may give the locks (Wine lets a program name any
// owner; Windows gives a squatter's object the squatter's own account as owner, which is the same
// fact: not the system's, not the administrators').
struct SquattedForm {
    const char* what;
    const wchar_t* sddl;
};
const SquattedForm kSquattedForms[] = {
    {"open to everyone", L"D:(A;;GA;;;WD)"},
    {"without any access list", L"D:NO_ACCESS_CONTROL"},
    {"our access list under another account as owner", L"O:S-1-5-21-1-2-3-1001D:P(A;;GA;;;SY)(A;;GA;;;BA)"},
    {"our access list and another account beside", L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;S-1-5-21-1-2-3-1001)"},
    {"only another account", L"D:P(A;;GA;;;S-1-5-21-1-2-3-1001)"},
};

// A lock another program made first is not used, neither for a refresh nor for a store, and
// nothing names the process its note names; a note another program made beside a lock of ours is
// not read, and its holder goes unnamed.
TEST(RefreshLock, ALockOrNoteThatAnotherProgramMadeFirstIsNotUsed) {
    for (const SquattedForm& form : kSquattedForms) {
        SCOPED_TRACE(form.what);
        {
            const Squatter refresh(form.sddl, kRefreshLockName);
            const RefreshLock lock(LockUse::Refresh, 0);
            EXPECT_FALSE(lock.Held());
            EXPECT_EQ(lock.Error(), kLockNotOurs);
            const std::string problem = LockBusyProblem(lock, kRefreshLockWaitMs);
            const std::string advice = LockBusyAdvice(lock);
            EXPECT_EQ(problem, "The lock Global\\KestrovaFaxOAuthRefresh of the stored OAuth sign-in was made by a "
                               "program that is not part of Kestrova Fax (its owner or access list is not ours), so the "
                               "lock was not used and the mail was not sent.");
            EXPECT_EQ(advice, "what to do: find the program that holds Global\\KestrovaFaxOAuthRefresh (Sysinternals' "
                              "handle -a KestrovaFaxOAuth names it) and end it, or restart the computer; then send again");
        }
        {
            const Squatter store(form.sddl, kStoreLockName);
            bool wrote = false;
            EXPECT_FALSE(StoreRefreshToken(L"1//0e-typed", [&](const wchar_t*, const std::wstring&) { return wrote = true; }));
            EXPECT_EQ(GetLastError(), kLockNotOurs);
            EXPECT_FALSE(wrote);
            EXPECT_NE(StoreLockReason(kLockNotOurs).find(L"not part of Kestrova Fax"), std::wstring::npos);
        }
        {
            // Only the note: the lock is ours and works, the note is neither written nor believed.
            const Squatter note(form.sddl, kRefreshLockName, false, true);
            HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            const unique_handle releaseOwner(release);
            HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            const unique_handle takenOwner(taken);
            std::thread holder([&] {
                const RefreshLock lock(LockUse::Refresh);
                EXPECT_TRUE(lock.Held());
                SetEvent(taken);
                WaitForSingleObject(release, 30000);
            });
            ASSERT_EQ(WaitForSingleObject(taken, 30000), WAIT_OBJECT_0);
            const RefreshLock waiter(LockUse::Refresh, 200);
            SetEvent(release);
            holder.join();
            EXPECT_FALSE(waiter.Held());
            EXPECT_EQ(waiter.Error(), static_cast<DWORD>(ERROR_TIMEOUT));
            EXPECT_EQ(waiter.Holder().pid, 0u);
            EXPECT_TRUE(waiter.Holder().unverified);
            const std::string problem = LockBusyProblem(waiter, kRefreshLockWaitMs);
            EXPECT_NE(problem.find("by a program that cannot be named (the note beside the lock was not made by "
                                   "Kestrova Fax, so it was not read)"),
                      std::string::npos)
                << problem;
            EXPECT_EQ(problem.find("KestrovaSettings.exe"), std::string::npos) << problem;
            EXPECT_EQ(LockBusyAdvice(waiter).find("end process"), std::string::npos) << LockBusyAdvice(waiter);
        }
    }
    // And once the other program is gone, the locks are ours again.
    const RefreshLock after(LockUse::Refresh, 0);
    EXPECT_TRUE(after.Held());
    EXPECT_TRUE(IsOurLockObject(after.Handle()));
}

// The real job meets both locks made first, open to everyone, with notes naming process 4: it does
// not use them (no token request, no mail), says so at once rather than after the lock's wait, and
// tells no one to end process 4.
TEST_F(OAuthSend, LocksAnotherProgramMadeFirstAreNotUsedAndTheirNotesNotBelieved) {
    const SmtpServer& server = SmtpServer::Get();
    StoreJob({{L"port", server.Port(L"oauth")},
              {L"oauth_token_url", TokenUrl(L"/token")},
              {L"oauth_client_id", clientId_},
              {L"oauth_client_secret", clientSecret_},
              {L"oauth_refresh_token", CurrentRefreshToken()}});
    const std::wstring token = CurrentRefreshToken();
    const Squatter refresh(L"D:(A;;GA;;;WD)", kRefreshLockName);
    const Squatter store(L"D:(A;;GA;;;WD)", kStoreLockName);
    Run run = RunSender();
    ExpectFailure(run, 0, "find the program that holds Global\\KestrovaFaxOAuthRefresh");
    EXPECT_NE(run.Description().find("was made by a program that is not part of Kestrova Fax (its owner or access list "
                                     "is not ours), so the lock was not used"),
              std::string::npos)
        << run.Description();
    const std::string log = ReadFileBytes(logPath_);
    EXPECT_EQ(log.find("process 4"), std::string::npos) << log;
    EXPECT_EQ(run.process.output.find("process 4"), std::string::npos) << run.process.output;
    EXPECT_LT(run.seconds, kRefreshLockWaitMs / 1000.0) << "not waited for";
    EXPECT_EQ(server.Events().find("token "), std::string::npos) << "no token request: " << server.Events();
    EXPECT_TRUE(server.Mails().empty());
    EXPECT_EQ(ReadSetting(L"oauth_refresh_token"), token);
}

// Only the store lock made first by another program: the job refreshes under its own refresh lock
// and sends, but does not store the rotated token through the foreign lock, and its log says why
// in the lock's words (not the system's words for the error code it carries).
TEST_F(OAuthSend, StoreLockAnotherProgramMadeKeepsTheRotatedTokenOutAndTheLogSaysWhy) {
    const SmtpServer& server = SmtpServer::Get();
    StoreJob({{L"port", server.Port(L"oauth")},
              {L"oauth_token_url", TokenUrl(L"/token")},
              {L"oauth_client_id", clientId_},
              {L"oauth_client_secret", clientSecret_},
              {L"oauth_refresh_token", CurrentRefreshToken()}});
    const std::wstring token = CurrentRefreshToken();
    const Squatter store(L"D:(A;;GA;;;WD)", kStoreLockName);
    Run run = RunSender();
    ExpectMailRes(run, L"1");
    EXPECT_EQ(server.Mails().size(), 1u);
    EXPECT_NE(CurrentRefreshToken(), token) << "the provider rotated it";
    EXPECT_EQ(ReadSetting(L"oauth_refresh_token"), token) << "nothing stored through the foreign lock";
    const std::vector<std::string> messages = run.Messages();
    ASSERT_EQ(messages.size(), 2u) << testing::PrintToString(messages);
    EXPECT_EQ(messages[0].rfind("the new refresh token from the provider could not be stored in the settings (the lock "
                                "Global\\KestrovaFaxOAuthStore was made by a program that is not part of Kestrova Fax, "
                                "so it was not used;",
                                0),
              0u)
        << messages[0];
    EXPECT_EQ(messages[1], "Email - Sent Successfully.");
}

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

// A program that is not ours but runs as an administrator holds the refresh lock and never lets
// go: the job waits the documented time (longer than any refresh of ours may hold it), then says
// who held it and what to do, and sends nothing.
TEST_F(OAuthSend, LockHeldForEverEndsTheJobAfterTheDocumentedWaitSayingWhatHeldIt) {
    const SmtpServer& server = SmtpServer::Get();
    StoreJob({{L"port", server.Port(L"oauth")},
              {L"oauth_token_url", TokenUrl(L"/token")},
              {L"oauth_client_id", clientId_},
              {L"oauth_client_secret", clientSecret_},
              {L"oauth_refresh_token", CurrentRefreshToken()}});
    // With the lock's own owner and access list, as only a program with administrator rights can
    // make it (one with another access list is not used at all: ALockOrNoteThatAnotherProgramMadeFirst...).
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockOwnerAndAccess, SDDL_REVISION_1, &descriptor,
                                                                     nullptr));
    const unique_hlocal owned(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const unique_handle held(CreateMutexW(&attributes, TRUE, L"Global\\KestrovaFaxOAuthRefresh"));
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
        EXPECT_TRUE(IsOurLockObject(waiter.Handle()));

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
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR ownerDescriptor = nullptr;
        ASSERT_EQ(GetSecurityInfo(waiter.Handle(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                  nullptr, nullptr, &ownerDescriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        const unique_hlocal ownerOwned(ownerDescriptor);
        EXPECT_TRUE(IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) << "owned by the administrators";
    }
    SetEvent(release);
    holder.join();
    EXPECT_NE(mutex, nullptr);
    const RefreshLock after(LockUse::Refresh, 0);
    EXPECT_TRUE(after.Held()) << "let go by its holder";
}

}  // namespace
