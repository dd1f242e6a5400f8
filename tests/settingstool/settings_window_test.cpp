// KestrovaSettings driven through its real window under Wine, against the real settings store and
// the loopback mail and token servers (smtp_with_server.sh): what OK, Apply and Cancel leave in the
// store, byte for byte; each check's message; that no stored secret reaches any of its windows; the
// test mail sent, refused and stopped; and "/test ADDRESS" on the console.
#include <gtest/gtest.h>

#include "loopback_smtp.h"
#include "microsoft365_example.h"
#include "process.h"
#include "registry_fixture.h"
#include "resource_reader.h"
#include "secret_forms.h"
#include "settings.h"
#include "settings_values.h"
#include "temp_folder.h"
#include "text.h"
#include "window_driver.h"
#include "withhold_secrets.h"

#include "../../settingstool/resource.h"
#include "refresh_lock.h"

#include <oleacc.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace kestrova::test {
namespace {

constexpr const wchar_t* kCaption = L"Kestrova Fax settings";
constexpr const wchar_t* kTenant = kMicrosoft365ExampleTenant;

using Snapshot = std::map<std::wstring, std::optional<RawValue>>;

// Every value the store knows, as the job service would read it.
Snapshot TakeSnapshot() {
    // Each known name gets an entry, nullopt where no value is read. Two snapshots therefore hold
    // the same names, and at() in Differences finds each one.
    Snapshot snapshot;
    for (size_t i = 0; i < kSettingValueCount; ++i) snapshot[kSettingValues[i].name] = ReadRaw(kSettingValues[i].name);
    return snapshot;
}

// The type counts as well as the bytes, so the same text under another registry type is a
// difference, and so is a lost terminating NUL.
bool operator==(const RawValue& a, const RawValue& b) { return a.type == b.type && a.bytes == b.bytes; }

// The names whose stored type or bytes differ.
std::vector<std::wstring> Differences(const Snapshot& before, const Snapshot& after) {
    // The names come out in the map's sorted order, so a test has to list the ones it expects that
    // way: port before server_address.
    std::vector<std::wstring> names;
    for (const auto& [name, value] : before) {
        const auto& other = after.at(name);
        // A value that appeared or vanished counts as changed; one missing on both sides does not.
        // The values are dereferenced only when has_value() agrees, so both hold one there.
        if (value.has_value() != other.has_value() || (value && !(*value == *other))) names.push_back(name);
    }
    return names;
}

// Positions in the sign-in list as the tests use them: 1 is the password, 2 the app-only OAuth the
// Microsoft 365 example loads with, 3 OAuth with a refresh token.
void Choose(HWND dialog, int id, int index) { SelectComboItem(FindControl(dialog, id), index); }

// What a screen reader learns of a control through oleacc, asked from this process.
struct Heard {
    std::wstring name, value;
    long role = 0, state = 0;
    HWND window = nullptr;  // the window the object says it belongs to
};

std::optional<Heard> HeardOf(HWND control) {
    IAccessible* object = nullptr;
    if (FAILED(AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&object)))) {
        return std::nullopt;
    }
    Heard heard;
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    auto text = [&](HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*)) {
        BSTR got = nullptr;
        std::wstring result;
        if ((object->*get)(self, &got) == S_OK && got) result.assign(got, SysStringLen(got));
        SysFreeString(got);
        return result;
    };
    heard.name = text(&IAccessible::get_accName);
    heard.value = text(&IAccessible::get_accValue);
    VARIANT number;
    VariantInit(&number);
    if (SUCCEEDED(object->get_accRole(self, &number)) && number.vt == VT_I4) heard.role = number.lVal;
    VariantInit(&number);
    if (SUCCEEDED(object->get_accState(self, &number)) && number.vt == VT_I4) heard.state = number.lVal;
    WindowFromAccessibleObject(object, &heard.window);
    object->Release();
    return heard;
}

// The windows whose value changed, as assistive tools are told (EVENT_OBJECT_VALUECHANGE).
std::vector<HWND> g_valueChanged;
void CALLBACK OnValueChange(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD, DWORD) {
    if (object == OBJID_CLIENT && child == CHILDID_SELF) g_valueChanged.push_back(window);
}
// Out-of-context events arrive as messages of this thread.
void PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

class SettingsWindowTest : public SettingsAndFolderTest {
protected:
    // Forget runs only where a server is set up. It lets a test count just the mails it caused
    // itself.
    void SetUp() override {
        SettingsAndFolderTest::SetUp();
        server_ = &LoopbackSmtp::Get();
        if (!server_->dir.empty()) server_->Forget();
    }
    // A test that leaves early through an ASSERT still holds its program here. It is dropped
    // before the base class tears down the settings and the folder it works with.
    void TearDown() override {
        program_.reset();
        SettingsAndFolderTest::TearDown();
    }
    bool HaveServer() const { return !server_->dir.empty() && !server_->ports.empty(); }

    // The README's Microsoft 365 example as an outside set-up stores it (each value with its
    // terminating NUL), with the values the installer and the job service own beside it.
    void StoreMicrosoft365Example() {
        std::map<std::wstring, std::wstring> values = Microsoft365Example(L"Kq8~Xy_.secret-value-0123");
        values.insert({
            {L"installation_dir", dir_},
            {L"IsWin64", L"1"},
            {L"fax", L"49301234567"},
            {L"csv", dir_ + L"\\book.csv"},
            {L"log", dir_ + L"\\mail.log"},
            {L"subject", L"Fax"},
        });
        for (const auto& [name, value] : values) SetOutside(name.c_str(), value);
        WriteFileBytes(dir_ + L"\\book.csv", "");  // the installation's address book
    }

    // The loopback server's STARTTLS listener with the password sign-in and its throwaway CA.
    void StoreLoopbackServer(const std::wstring& listener = L"starttls", const std::wstring& password = L"") {
        // Only the names below are written, so values stored earlier, such as the example's client
        // secret, stay beside them. A test that needs another value, like SSL_starttls 0, sets it
        // after this call.
        SetOutside(L"server_address", L"localhost");
        SetOutside(L"port", server_->Port(listener.c_str()));
        SetOutside(L"SSL_starttls", L"1");
        SetOutside(L"auth", L"1");
        SetOutside(L"user", server_->user);
        SetOutside(L"sender", server_->user);
        SetOutside(L"password", password.empty() ? server_->password : password);
        SetOutside(L"ssl_ca_file", server_->dir + L"\\ca.pem");
        SetOutside(L"log", dir_ + L"\\mail.log");
    }

    HWND Open() {
        // The store must be filled before this. The checks are EXPECT because gtest's ASSERT needs
        // a function returning void, so the caller has to ASSERT on the dialog, which is null if
        // none came up.
        program_ = std::make_unique<DrivenProgram>(DrivenProgram::Start(ProgramPath(L"KestrovaSettings")));
        EXPECT_TRUE(program_->Started());
        HWND dialog = program_->WaitForDialog(kCaption);
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }

    // Stores the Microsoft 365 example and opens the window on it: the dialog, and the store as the
    // window found it.
    struct Opened {
        HWND dialog;
        Snapshot before;
    };
    Opened OpenOnMicrosoft365Example() {
        StoreMicrosoft365Example();
        // Taken before the program starts, so anything it writes merely by opening shows as a
        // difference too.
        Snapshot before = TakeSnapshot();
        return {Open(), std::move(before)};
    }

    // Cancel, Esc or the close box with changes in the window: the question, answered with answer.
    void AnswerDiscardQuestion(HWND dialog, int answer) {
        HWND box = WaitForPopup(dialog);
        ASSERT_NE(box, nullptr);
        const MessageBoxContent content = ReadMessageBox(box);
        EXPECT_EQ(content.caption, L"KestrovaSettings");
        EXPECT_EQ(content.text, L"Your changes are not saved. Close the window and discard them?");
        EXPECT_EQ(content.icon, BoxIcon::Question) << BoxIconName(content.icon);
        EXPECT_EQ(content.buttons, (std::vector<int>{IDYES, IDNO}));
        AnswerDialog(box, answer);
        ASSERT_TRUE(WaitForWindowGone(box));
    }

    // Another sign-in kind was chosen: the window offers to clear the secrets only the kind left used.
    void AnswerClearQuestion(HWND dialog, const std::wstring& secrets, int answer) {
        HWND box = WaitForPopup(dialog);
        ASSERT_NE(box, nullptr);
        const MessageBoxContent content = ReadMessageBox(box);
        EXPECT_EQ(content.caption, L"KestrovaSettings");
        EXPECT_EQ(content.text.rfind(L"The sign-in chosen no longer uses " + secrets + L". Clear ", 0), 0u)
            << AnsiFromWide(content.text);
        EXPECT_EQ(content.buttons, (std::vector<int>{IDYES, IDNO}));
        AnswerDialog(box, answer);
        ASSERT_TRUE(WaitForWindowGone(box));
    }
    void ChooseKeepingSecrets(HWND dialog, int signIn, const std::wstring& secrets) {
        Choose(dialog, IDC_SIGNIN, signIn);
        AnswerClearQuestion(dialog, secrets, IDNO);
    }

    std::wstring Result(HWND dialog) const { return WindowText(FindControl(dialog, IDC_TEST_RESULT)); }

    // Presses "Send test mail" and waits for the attempt's last words.
    std::wstring SendTestMail(HWND dialog) {
        const std::wstring before = Result(dialog);
        Click(FindControl(dialog, IDC_SEND_TEST));
        // "Sending..." may already have given way to the outcome when a refusal comes at once.
        EXPECT_TRUE(WaitUntil([&] { return Result(dialog).rfind(L"Sending", 0) == 0 || Result(dialog) != before; }));
        EXPECT_TRUE(WaitUntil([&] { return Result(dialog).rfind(L"Sending", 0) != 0; }, 120000));
        return Result(dialog);
    }

    const LoopbackSmtp* server_ = nullptr;
    std::unique_ptr<DrivenProgram> program_;
};

TEST_F(SettingsWindowTest, SaveWithoutChangesLeavesEveryValueByteForByte) {
    const auto [dialog, before] = OpenOnMicrosoft365Example();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_PROVIDER)), L"Microsoft 365");
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_TENANT)), kTenant);
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_CONNECTION)), L"STARTTLS, TLS required");
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_SIGNIN)), L"OAuth, app-only (client ID and secret)");
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_SECRET_STATE)), L"Stored");
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_PASSWORD_STATE)), L"Not stored");
    PressKey(dialog, VK_RETURN);  // Enter: OK, the default button
    ASSERT_TRUE(program_->WaitForExit());
    EXPECT_EQ(Differences(before, TakeSnapshot()), std::vector<std::wstring>{});
    EXPECT_FALSE(SettingsKeyExistsIn64BitView());
}

TEST_F(SettingsWindowTest, SaveWritesOnlyTheChangedPortAndServerAsTheStoreWritesThem) {
    const auto [dialog, before] = OpenOnMicrosoft365Example();
    ASSERT_NE(dialog, nullptr);
    SetText(FindControl(dialog, IDC_SERVER), L"mail.contoso.com");
    SetText(FindControl(dialog, IDC_PORT), L"2525");
    Click(FindControl(dialog, IDOK));
    ASSERT_TRUE(program_->WaitForExit());
    const Snapshot after = TakeSnapshot();
    EXPECT_EQ(Differences(before, after), (std::vector<std::wstring>{L"port", L"server_address"}));
    // The changed values take the store's own form: 16 characters make 32 bytes here, and the port
    // below makes 8.
    EXPECT_EQ(after.at(L"server_address")->bytes, Utf16Bytes(L"mail.contoso.com"));  // no terminator
    EXPECT_EQ(after.at(L"port")->bytes, Utf16Bytes(L"2525"));
    EXPECT_EQ(after.at(L"port")->type, static_cast<DWORD>(REG_SZ));
}

// Apply stores what changed and keeps the window, which then counts as opened on the store: the
// typed secret's field is empty and says "Stored", Apply is grey again, and Esc asks nothing.
TEST_F(SettingsWindowTest, ApplyStoresTheChangesAndKeepsTheWindowOpen) {
    const auto [dialog, before] = OpenOnMicrosoft365Example();
    ASSERT_NE(dialog, nullptr);
    HWND apply = FindControl(dialog, IDC_APPLY);
    EXPECT_FALSE(IsEnabled(apply));
    SetText(FindControl(dialog, IDC_PORT), L"2525");
    SetText(FindControl(dialog, IDC_SECRET), L"a new secret");
    ASSERT_TRUE(WaitUntil([&] { return IsEnabled(apply); }, 5000));
    Click(apply);
    ASSERT_TRUE(WaitUntil([&] { return !IsEnabled(apply); }, 5000));
    EXPECT_TRUE(program_->Running());
    const Snapshot after = TakeSnapshot();
    EXPECT_EQ(Differences(before, after), (std::vector<std::wstring>{L"oauth_client_secret", L"port"}));
    EXPECT_EQ(after.at(L"port")->bytes, Utf16Bytes(L"2525"));
    EXPECT_EQ(after.at(L"oauth_client_secret")->bytes, Utf16Bytes(L"a new secret"));
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_PORT)), L"2525");
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_SECRET)), L"");
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_SECRET_STATE)), L"Stored");
    EXPECT_EQ(Result(dialog), L"Saved.");
    PressKey(dialog, VK_ESCAPE);
    ASSERT_TRUE(program_->WaitForExit());
    EXPECT_EQ(Differences(after, TakeSnapshot()), std::vector<std::wstring>{});
}

// "OAuth as a user" with no refresh token stored yet: Apply stores it with everything else, and the
// note points to "Sign in...", which is where the token comes from.
TEST_F(SettingsWindowTest, UserSignInWithoutRefreshTokenIsStoredAndPointsToSignIn) {
    const auto [dialog, before] = OpenOnMicrosoft365Example();
    ASSERT_NE(dialog, nullptr);
    ChooseKeepingSecrets(dialog, 3, L"the client secret");
    SetText(FindControl(dialog, IDC_USER), L"boss@contoso.com");
    SetText(FindControl(dialog, IDC_PORT), L"2525");
    Click(FindControl(dialog, IDC_APPLY));
    ASSERT_TRUE(WaitUntil([&] { return !IsEnabled(FindControl(dialog, IDC_APPLY)); }, 5000));
    const Snapshot after = TakeSnapshot();
    EXPECT_EQ(after.at(L"port")->bytes, Utf16Bytes(L"2525"));
    EXPECT_EQ(after.at(L"user")->bytes, Utf16Bytes(L"boss@contoso.com"));
    const auto token = after.find(L"oauth_refresh_token");
    EXPECT_TRUE(token == after.end() || !token->second || token->second->bytes.empty());
    EXPECT_EQ(Result(dialog), L"Saved. No refresh token is stored yet: press \"Sign in...\" on the page Sign-in and "
                              L"sign in as the mailbox's user; faxes go out after that.");
    PressKey(dialog, VK_ESCAPE);
    ASSERT_TRUE(program_->WaitForExit());
}

// Microsoft 365 → Google in the window: the preset sets the user's sign-in, the server and Google's
// addresses, empties Microsoft's tenant, client ID and (to be stored empty) client secret, and says so;
// OK stores exactly that.
TEST_F(SettingsWindowTest, ChoosingGoogleSetsItsSignInAndStoresMicrosoftsValuesEmpty) {
    const auto [dialog, before] = OpenOnMicrosoft365Example();
    ASSERT_NE(dialog, nullptr);
    Choose(dialog, IDC_PROVIDER, 1);
    ASSERT_TRUE(WaitUntil([&] { return WindowText(FindControl(dialog, IDC_SERVER)) == L"smtp.gmail.com"; }, 5000));
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_SIGNIN)), L"OAuth as a user (refresh token)");
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_TENANT)), L"");
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_CLIENTID)), L"");
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_TOKENURL)), L"https://oauth2.googleapis.com/token");
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_SCOPE)), L"https://mail.google.com/");
    EXPECT_TRUE(IsChecked(FindControl(dialog, IDC_SECRET_CLEAR)));
    EXPECT_EQ(Result(dialog), L"Provider changed: the previous provider's Tenant ID, Client ID and Client secret "
                              L"are emptied here; OK or Apply stores them empty.");
    SetText(FindControl(dialog, IDC_CLIENTID), L"1234-google.apps.googleusercontent.com");
    SetText(FindControl(dialog, IDC_REFRESH), L"1//0e-google-refresh");
    Click(FindControl(dialog, IDOK));
    ASSERT_TRUE(program_->WaitForExit());
    const Snapshot after = TakeSnapshot();
    EXPECT_EQ(Differences(before, after),
              (std::vector<std::wstring>{L"oauth_client_id", L"oauth_client_secret", L"oauth_refresh_token",
                                         L"oauth_scope", L"oauth_token_url", L"server_address"}));
    EXPECT_EQ(after.at(L"oauth_client_secret")->bytes, Utf16Bytes(L""));
    EXPECT_EQ(after.at(L"oauth_token_url")->bytes, Utf16Bytes(L"https://oauth2.googleapis.com/token"));
    EXPECT_EQ(after.at(L"server_address")->bytes, Utf16Bytes(L"smtp.gmail.com"));
}

// OK with a typed refresh token while another program holds the store lock: nothing is stored,
// not the server nor the token address beside the token, and the box says the store was busy (not
// that rights are missing); once the lock is let go, the same OK stores them all.
TEST_F(SettingsWindowTest, OkWhileAnotherProgramStoresTheSignInStoresNothingAndSaysSo) {
    const auto [dialog, before] = OpenOnMicrosoft365Example();
    ASSERT_NE(dialog, nullptr);
    Choose(dialog, IDC_PROVIDER, 1);
    ASSERT_TRUE(WaitUntil([&] { return WindowText(FindControl(dialog, IDC_SERVER)) == L"smtp.gmail.com"; }, 5000));
    SetText(FindControl(dialog, IDC_CLIENTID), L"1234-google.apps.googleusercontent.com");
    SetText(FindControl(dialog, IDC_REFRESH), L"1//0e-google-refresh");
    {
        const RefreshLock held(LockUse::Store, 0, kStoreLockName);
        ASSERT_TRUE(held.Held());
        Click(FindControl(dialog, IDOK));
        HWND box = WaitForPopup(dialog);
        ASSERT_NE(box, nullptr);
        const MessageBoxContent content = ReadMessageBox(box);
        EXPECT_EQ(content.caption, L"KestrovaSettings");
        EXPECT_EQ(content.text, L"Nothing was stored: another program is storing the sign-in; try again.");
        AnswerDialog(box, IDOK);
        ASSERT_TRUE(WaitForWindowGone(box));
        EXPECT_EQ(Differences(before, TakeSnapshot()), std::vector<std::wstring>{});
    }
    Click(FindControl(dialog, IDOK));
    ASSERT_TRUE(program_->WaitForExit());
    EXPECT_EQ(Differences(before, TakeSnapshot()),
              (std::vector<std::wstring>{L"oauth_client_id", L"oauth_client_secret", L"oauth_refresh_token",
                                         L"oauth_scope", L"oauth_token_url", L"server_address"}));
}

// Without the settings key the window says so at once, with what to do, and offers no OK or Apply;
// it closes without a question and creates no key.
TEST_F(SettingsWindowTest, MissingSettingsKeyIsSaidAtOnceAndNothingIsOfferedToStore) {
    DeleteSettingsKey();
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    const std::wstring said = L"The settings of Kestrova Fax are missing on this computer: run the installation of "
                              L"Kestrova Fax first, then start KestrovaSettings again. Nothing can be stored until then.";
    HWND box = WaitForPopup(dialog);
    ASSERT_NE(box, nullptr);
    const MessageBoxContent content = ReadMessageBox(box);
    EXPECT_EQ(content.caption, L"KestrovaSettings");
    EXPECT_EQ(content.text, said);
    AnswerDialog(box, IDOK);
    ASSERT_TRUE(WaitForWindowGone(box));
    EXPECT_EQ(Result(dialog), said);
    EXPECT_FALSE(IsEnabled(FindControl(dialog, IDOK)));
    SetText(FindControl(dialog, IDC_SERVER), L"mail.contoso.com");
    EXPECT_FALSE(IsEnabled(FindControl(dialog, IDC_APPLY)));
    EXPECT_EQ(WindowText(FindControl(dialog, IDCANCEL)), L"Close");
    PressKey(dialog, VK_ESCAPE);
    ASSERT_TRUE(program_->WaitForExit());
    EXPECT_FALSE(SettingsKeyExists());
}

// What stands beside the values follows what is typed: a typed secret "Will be stored"; a field the
// sign-in does not use is grey with its label and its "Clear"; "Test mail to" follows Sender until
// it is edited.
TEST_F(SettingsWindowTest, WhatStandsBesideTheFieldsFollowsWhatIsTyped) {
    const auto [dialog, before] = OpenOnMicrosoft365Example();
    ASSERT_NE(dialog, nullptr);
    // Typing replaces the stored secret, so a "Clear" ticked before no longer holds.
    HWND secretState = FindControl(dialog, IDC_SECRET_STATE);
    SetChecked(FindControl(dialog, IDC_SECRET_CLEAR), true);
    SetText(FindControl(dialog, IDC_SECRET), L"a new secret");
    EXPECT_EQ(WindowText(secretState), L"Will be stored");
    EXPECT_FALSE(IsChecked(FindControl(dialog, IDC_SECRET_CLEAR)));
    SetText(FindControl(dialog, IDC_SECRET), L"");
    EXPECT_EQ(WindowText(secretState), L"Stored");

    struct Case {
        int signIn;
        std::vector<int> enabled, grey;
    } cases[] = {
        {2, {IDC_SECRET_LABEL, IDC_SECRET_CLEAR, IDC_CLIENTID_LABEL, IDC_SCOPE_LABEL},
         {IDC_PASSWORD_LABEL, IDC_PASSWORD_CLEAR, IDC_REFRESH_LABEL, IDC_REFRESH_CLEAR}},
        // The stored client secret's "Clear" stays usable beside its grey field.
        {1, {IDC_PASSWORD_LABEL, IDC_USER_LABEL, IDC_SECRET_CLEAR},
         {IDC_SECRET_LABEL, IDC_CLIENTID_LABEL, IDC_TOKENURL_LABEL, IDC_SCOPE_LABEL}},
        {0, {IDC_TENANT_LABEL, IDC_SECRET_CLEAR}, {IDC_USER_LABEL, IDC_PASSWORD_LABEL, IDC_SECRET_LABEL}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signIn);
        Choose(dialog, IDC_SIGNIN, c.signIn);
        // Leaving the app-only sign-in leaves its stored client secret unused.
        if (c.signIn == 1) AnswerClearQuestion(dialog, L"the client secret", IDNO);
        for (int id : c.enabled) EXPECT_TRUE(WaitUntil([&] { return IsEnabled(FindControl(dialog, id)); }, 5000)) << id;
        // A field that stays enabled in this case proves nothing about when the choice arrived.
        for (int id : c.grey) EXPECT_TRUE(WaitUntil([&] { return !IsEnabled(FindControl(dialog, id)); }, 5000)) << id;
    }

    HWND testTo = FindControl(dialog, IDC_TEST_TO);
    EXPECT_EQ(WindowText(testTo), L"fax@contoso.com");
    SetText(FindControl(dialog, IDC_SENDER), L"boss@office.example");
    EXPECT_EQ(WindowText(testTo), L"boss@office.example");
    SetText(testTo, L"office@kestrova.test");
    SetText(FindControl(dialog, IDC_SENDER), L"fax@contoso.com");
    EXPECT_EQ(WindowText(testTo), L"office@kestrova.test");
    PressKey(dialog, VK_ESCAPE);
    AnswerDiscardQuestion(dialog, IDYES);
    ASSERT_TRUE(program_->WaitForExit());
}

// A secret that nothing uses any more can go: the password sign-in's stored password has its "Clear"
// usable; choosing the app-only sign-in offers to clear the password, and after Yes and OK the
// store holds none, the app-only values typed beside it.
TEST_F(SettingsWindowTest, SwitchingTheSignInOffersToClearTheSecretItLeaves) {
    if (!HaveServer()) GTEST_SKIP() << "run through smtp_with_server.sh";
    StoreLoopbackServer(L"starttls");
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    HWND clear = FindControl(dialog, IDC_PASSWORD_CLEAR);
    EXPECT_TRUE(IsEnabled(clear));
    EXPECT_FALSE(IsChecked(clear));
    Choose(dialog, IDC_SIGNIN, 2);
    AnswerClearQuestion(dialog, L"the password", IDYES);
    EXPECT_TRUE(WaitUntil([&] { return IsChecked(clear); }, 5000));
    EXPECT_TRUE(IsEnabled(clear)) << "beside the grey password, while a password is stored";
    EXPECT_FALSE(IsEnabled(FindControl(dialog, IDC_PASSWORD)));
    SetText(FindControl(dialog, IDC_TOKENURL), L"https://localhost:" + server_->Port(L"token") + L"/token");
    SetText(FindControl(dialog, IDC_CLIENTID), server_->oauthClientId);
    SetText(FindControl(dialog, IDC_SECRET), server_->oauthClientSecret);
    Click(FindControl(dialog, IDOK));
    ASSERT_TRUE(program_->WaitForExit());
    const auto password = ReadRaw(L"password");
    EXPECT_TRUE(!password || password->bytes.empty()) << "no password is stored";
    ASSERT_TRUE(ReadRaw(L"oauth_client_id").has_value());
    EXPECT_EQ(ReadRaw(L"oauth_client_id")->bytes, Utf16Bytes(server_->oauthClientId));
}

// The window opens centred on the work area, and "Sign in..." centred on the window.
TEST_F(SettingsWindowTest, WindowsOpenCentredOnTheWorkAreaAndOnTheirOwner) {
    const auto [dialog, before] = OpenOnMicrosoft365Example();
    ASSERT_NE(dialog, nullptr);
    auto expectCentredOn = [](HWND window, const RECT& around) {
        RECT rect;
        ASSERT_TRUE(GetWindowRect(window, &rect));
        EXPECT_NEAR(rect.left + rect.right, around.left + around.right, 2) << rect.left << "," << rect.right;
        EXPECT_NEAR(rect.top + rect.bottom, around.top + around.bottom, 2) << rect.top << "," << rect.bottom;
    };
    RECT work, settings;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    expectCentredOn(dialog, work);
    ASSERT_TRUE(GetWindowRect(dialog, &settings));
    ChooseKeepingSecrets(dialog, 3, L"the client secret");
    HWND button = FindControl(dialog, IDC_SIGNIN_BUTTON);
    ASSERT_TRUE(WaitUntil([&] { return IsEnabled(button); }, 5000));
    Click(button);
    HWND signIn = WaitForPopup(dialog, L"Sign in as a user");
    ASSERT_NE(signIn, nullptr);
    expectCentredOn(signIn, settings);
    PressKey(signIn, VK_ESCAPE);
    ASSERT_TRUE(WaitForWindowGone(signIn));
    PressKey(dialog, VK_ESCAPE);
    AnswerDiscardQuestion(dialog, IDYES);
    ASSERT_TRUE(program_->WaitForExit());
}

// Esc, Cancel and the close box after changes ask first: No keeps the window with what was typed,
// Yes closes it and writes nothing.
TEST_F(SettingsWindowTest, CancelAfterChangesAsksAndWritesNothing) {
    const auto [dialog, before] = OpenOnMicrosoft365Example();
    ASSERT_NE(dialog, nullptr);
    SetText(FindControl(dialog, IDC_SERVER), L"mail.contoso.com");
    SetText(FindControl(dialog, IDC_SECRET), L"a new secret");
    ChooseKeepingSecrets(dialog, 1, L"the client secret");
    SetText(FindControl(dialog, IDC_PASSWORD), L"a password");
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"Esc", [&] { PressKey(dialog, VK_ESCAPE); }},
        {"Cancel", [&] { Click(FindControl(dialog, IDCANCEL)); }},
        {"the close box", [&] { CloseFromTitleBar(dialog); }},
    };
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        way();
        AnswerDiscardQuestion(dialog, IDNO);
        EXPECT_TRUE(program_->Running());
        EXPECT_EQ(WindowText(FindControl(dialog, IDC_SERVER)), L"mail.contoso.com");
    }
    PressKey(dialog, VK_ESCAPE);
    AnswerDiscardQuestion(dialog, IDYES);
    ASSERT_TRUE(program_->WaitForExit());
    EXPECT_EQ(Differences(before, TakeSnapshot()), std::vector<std::wstring>{});
}

// Each check names its field in the message box, puts the focus on the field, on its page, and
// stores nothing.
TEST_F(SettingsWindowTest, EachCheckNamesItsFieldAndSavesNothing) {
    StoreMicrosoft365Example();
    WriteFileBytes(dir_ + L"\\notpem.pem", "not a certificate\r\n");
    const Snapshot before = TakeSnapshot();
    struct Case {
        int control;
        std::wstring text;
        int signIn;  // -1: as loaded
        std::wstring message;
    } cases[] = {
        {IDC_SERVER, L"", -1, L"Server: enter the name of the mail server."},
        {IDC_PORT, L"0", -1, L"Port: enter a number from 1 to 65535."},
        {IDC_PORT, L"65536", -1, L"Port: enter a number from 1 to 65535."},
        {IDC_PORT, L"58 7", -1, L"Port: enter a number from 1 to 65535."},
        {IDC_CAFILE, dir_ + L"\\missing.pem", -1, L"CA file: the file does not exist or holds no PEM certificate."},
        {IDC_CAFILE, dir_ + L"\\notpem.pem", -1, L"CA file: the file does not exist or holds no PEM certificate."},
        {IDC_USER, L"fax", -1, L"User: enter the mailbox's e-mail address (with \"@\" and \".\")."},
        {IDC_PASSWORD, L"", 1, L"Password: type the password (none is stored)."},
        {IDC_TOKENURL, L"http://login.microsoftonline.com/x/oauth2/v2.0/token", -1,
         L"Token address: enter an address that begins with https://."},
        {IDC_CLIENTID, L"", -1, L"Client ID: enter the application (client) ID."},
        {IDC_SENDER, L"fax-contoso.com", -1, L"Sender: enter an e-mail address with \"@\" and \".\"."},
        {IDC_SENDER, L"fax@contoso", -1, L"Sender: enter an e-mail address with \"@\" and \".\"."},
        {IDC_SENDER, std::wstring(65, L'f') + L"@contoso.com", -1,
         L"Sender: the part before \"@\" is 65 octets long, and SMTP takes at most 64 there (RFC 5321)."},
        {IDC_SENDER, std::wstring(64, L'f') + L"@" + std::wstring(186, L'c') + L".com", -1,
         L"Sender: the address is 255 octets long, and SMTP takes at most 254 (RFC 5321)."},
        {IDC_USER, std::wstring(65, L'u') + L"@contoso.com", -1,
         L"User: the part before \"@\" is 65 octets long, and SMTP takes at most 64 there (RFC 5321)."},
        {IDC_CSV, L"book.csv", -1, L"Address book: enter the file's full path, with its folder."},
        // A folder is no book: said as such, and not offered to be made.
        {IDC_CSV, dir_, -1,
         L"Address book: \"" + dir_ + L"\" is a folder; enter the path of the address book's file (a .csv file) in it."},
        {IDC_SENDER, L"fax\u200B@contoso.com", -1,
         L"Sender: the address holds an invisible or formatting character (U+200B), which would go out as part of it; "
         L"type the address again without it."},
        {IDC_USER, L"fax\u2060@contoso.com", -1,
         L"User: the address holds an invisible or formatting character (U+2060), which would go out as part of it; "
         L"type the address again without it."},
    };
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(AnsiFromWide(c.message));
        HWND field = FindControl(dialog, c.control);
        const std::wstring old = WindowText(field);
        if (c.signIn >= 0) ChooseKeepingSecrets(dialog, c.signIn, L"the client secret");
        SetText(field, c.text);
        Click(FindControl(dialog, IDOK));
        HWND box = WaitForPopup(dialog);
        ASSERT_NE(box, nullptr);
        const MessageBoxContent content = ReadMessageBox(box);
        EXPECT_EQ(content.caption, L"KestrovaSettings");
        EXPECT_EQ(content.text, c.message);
        AnswerDialog(box, IDOK);
        ASSERT_TRUE(WaitForWindowGone(box));
        // On its page, which is shown.
        EXPECT_TRUE(WaitUntil([&] { return FocusedControl(dialog) == field && IsVisible(field); }, 5000));
        SetText(field, old);
        if (c.signIn >= 0) Choose(dialog, IDC_SIGNIN, 2);
    }
    PressKey(dialog, VK_ESCAPE);
    ASSERT_TRUE(program_->WaitForExit());
    EXPECT_EQ(Differences(before, TakeSnapshot()), std::vector<std::wstring>{});
}

// The window opens with the last fax's failure and what to do, from the facts the job keeps beside
// the mail log, also once the log itself was removed; and without a note once a fax was sent after it.
TEST_F(SettingsWindowTest, OpensWithTheLastFaxsFailureUntilAFaxIsSent) {
    if (!HaveServer()) GTEST_SKIP() << "run through smtp_with_server.sh";
    CreateDirectoryW((dir_ + L"\\print").c_str(), nullptr);
    WriteFileBytes(dir_ + L"\\print\\job.pdf", "%PDF-1.4\n%%EOF\n");
    for (const auto& [name, value] : std::map<std::wstring, std::wstring>{{L"installation_dir", dir_},
                                                                         {L"email_pdf", L"1"},
                                                                         {L"pdf_name", L"job"},
                                                                         {L"email_tiff", L"0"},
                                                                         {L"recipient", L"49301234567@fax.kestrova.net"}}) {
        SetOutside(name.c_str(), value);
    }
    const struct {
        std::wstring password;
        bool endedSignIn;  // OAuth with a refresh token the provider no longer honours
        std::vector<std::wstring> note;
    } jobs[] = {
        {L"wrong-password", false,
         {L"was not sent: 535 5.7.8 Authentication credentials invalid",
          L"what to do: the mail server refused the user name or password: check User and Password (some providers "
          L"want an app password here)"}},
        {L"", true,
         {L"was not sent: The OAuth token endpoint refused the sign-in: invalid_grant",
          L"what to do: the sign-in has ended (revoked, expired or replaced; a Google Cloud project whose consent "
          L"screen is in testing gives refresh tokens that last 7 days): sign in again with \"Sign in...\" on the page "
          L"Sign-in"}},
        {L"", false, {}},
    };
    for (const auto& job : jobs) {
        StoreLoopbackServer(job.endedSignIn ? L"oauth" : L"starttls", job.password);
        for (const wchar_t* name : {L"oauth_token_url", L"oauth_client_id", L"oauth_client_secret", L"oauth_refresh_token"}) {
            DeleteValue(name);
        }
        if (job.endedSignIn) {
            SetOutside(L"oauth_token_url", L"https://localhost:" + server_->Port(L"token") + L"/token");
            SetOutside(L"oauth_client_id", server_->oauthClientId);
            SetOutside(L"oauth_client_secret", server_->oauthClientSecret);
            SetOutside(L"oauth_refresh_token", L"1//0revoked-by-the-provider");
        }
        ASSERT_EQ(RunProgram(ProgramPath(L"KestrovaSendEmail"), L"", 120000).exitCode, 0u);
        if (!job.note.empty()) {
            EXPECT_TRUE(DeleteFileW((dir_ + L"\\mail.log").c_str())) << "the job logs its failure";
        }
        HWND dialog = Open();
        ASSERT_NE(dialog, nullptr);
        const std::wstring shown = Result(dialog);
        if (job.note.empty()) {
            EXPECT_EQ(shown, L"");
        } else {
            const size_t lineEnd = shown.find(L"\r\n");
            ASSERT_NE(lineEnd, std::wstring::npos) << AnsiFromWide(shown);
            // The job failed just now: the note names today's date, in the user's format.
            SYSTEMTIME now;
            GetLocalTime(&now);
            wchar_t today[100] = {};
            ASSERT_GT(GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, today, 100, nullptr), 0);
            EXPECT_EQ(shown.rfind(L"The last fax, on " + std::wstring(today) + L" at ", 0), 0u) << AnsiFromWide(shown);
            EXPECT_NE(shown.substr(0, lineEnd).find(job.note[0]), std::wstring::npos) << AnsiFromWide(shown);
            EXPECT_EQ(shown.substr(lineEnd + 2), job.note[1]);
            // Where the note says to sign in again, the focus is on the button that does it.
            HWND signInButton = FindControl(dialog, IDC_SIGNIN_BUTTON);
            if (job.endedSignIn) {
                EXPECT_TRUE(WaitUntil([&] { return FocusedControl(dialog) == signInButton && IsVisible(signInButton); }, 5000));
            } else {
                EXPECT_NE(FocusedControl(dialog), signInButton);
            }
        }
        PressKey(dialog, VK_ESCAPE);
        ASSERT_TRUE(program_->WaitForExit());
    }
}

// Addresses pasted with blanks and a line end around them are stored without them.
TEST_F(SettingsWindowTest, PastedAddressesAreStoredTrimmed) {
    StoreMicrosoft365Example();
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    SetText(FindControl(dialog, IDC_SENDER), L"  fax@contoso.example \t");
    SetText(FindControl(dialog, IDC_USER), L" boss@contoso.example  ");
    Click(FindControl(dialog, IDOK));
    ASSERT_TRUE(program_->WaitForExit());
    ASSERT_TRUE(ReadRaw(L"sender").has_value());
    EXPECT_EQ(ReadRaw(L"sender")->bytes, Utf16Bytes(L"fax@contoso.example"));
    EXPECT_EQ(ReadRaw(L"user")->bytes, Utf16Bytes(L"boss@contoso.example"));
}

// An address book or mail log in a folder that does not exist: the window offers to make it. No
// keeps the window with the focus on the field and makes nothing; Yes makes the folder (and those
// above it), for the address book an empty book in it too, and stores the path.
TEST_F(SettingsWindowTest, MissingFolderIsOfferedToBeMadeAndYesMakesIt) {
    StoreMicrosoft365Example();
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    const struct {
        int control;
        const wchar_t* name;
        const wchar_t* label;
        const wchar_t* file;
    } cases[] = {
        {IDC_CSV, L"csv", L"Address book", L"book.csv"},
        {IDC_LOG, L"log", L"Mail log", L"mail.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(AnsiFromWide(c.label));
        const std::wstring folder = dir_ + L"\\new " + c.name + L"\\below";
        HWND field = FindControl(dialog, c.control);
        SetText(field, folder + L"\\" + c.file);
        for (int answer : {IDNO, IDYES}) {
            Click(FindControl(dialog, IDC_APPLY));
            HWND box = WaitForPopup(dialog);
            ASSERT_NE(box, nullptr);
            const MessageBoxContent content = ReadMessageBox(box);
            EXPECT_EQ(content.text, std::wstring(c.label) + L": the folder \"" + folder + L"\" does not exist. Make it now?");
            EXPECT_EQ(content.buttons, (std::vector<int>{IDYES, IDNO}));
            AnswerDialog(box, answer);
            ASSERT_TRUE(WaitForWindowGone(box));
            if (answer == IDNO) {
                EXPECT_TRUE(WaitUntil([&] { return FocusedControl(dialog) == field && IsVisible(field); }, 5000));
                EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
            }
        }
        EXPECT_TRUE(WaitUntil([&] { return ReadRaw(c.name) && ReadRaw(c.name)->bytes == Utf16Bytes(folder + L"\\" + c.file); },
                              5000));
        const DWORD made = GetFileAttributesW(folder.c_str());
        EXPECT_TRUE(made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_DIRECTORY));
        // The address book is made with its folder, empty; the mail log is left to the first send.
        const bool book = std::wstring(c.name) == L"csv";
        EXPECT_EQ(FileExists(folder + L"\\" + c.file), book);
        if (book) {
            EXPECT_EQ(ReadFileBytes(folder + L"\\" + c.file), "");
        }
    }
    PressKey(dialog, VK_ESCAPE);
    ASSERT_TRUE(program_->WaitForExit());
}

// Browse opens the system's file window, owned by the settings window and captioned with the field's
// label, in the folder of the field's value: a bare file name chosen there comes back with that
// folder. Cancel there leaves the field as it was.
TEST_F(SettingsWindowTest, BrowseStartsInTheValuesFolderAndFillsTheField) {
    StoreMicrosoft365Example();
    const std::wstring other = dir_ + L"\\other";
    CreateDirectoryW(other.c_str(), nullptr);
    WriteFileBytes(other + L"\\office-ca.pem", "-----BEGIN CERTIFICATE-----\r\n-----END CERTIFICATE-----\r\n");
    WriteFileBytes(other + L"\\office.csv", "Ann Example,12345678901\r\n");
    SetOutside(L"ssl_ca_file", other + L"\\ca.pem");
    SetOutside(L"csv", other + L"\\book.csv");
    SetOutside(L"log", other + L"\\mail.log");
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    const struct {
        int field, button;
        const wchar_t* caption;
        const wchar_t* chosen;
    } cases[] = {
        {IDC_CAFILE, IDC_CAFILE_BROWSE, L"CA file", L"office-ca.pem"},
        {IDC_CSV, IDC_CSV_BROWSE, L"Address book", L"office.csv"},
        {IDC_LOG, IDC_LOG_BROWSE, L"Mail log", L"fax.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(AnsiFromWide(c.caption));
        HWND field = FindControl(dialog, c.field);
        const std::wstring before = WindowText(field);
        for (bool choose : {false, true}) {
            Click(FindControl(dialog, c.button));
            HWND files = WaitForPopup(dialog, c.caption);
            ASSERT_NE(files, nullptr);
            if (!choose) {
                AnswerDialog(files, IDCANCEL);
                ASSERT_TRUE(WaitForWindowGone(files));
                EXPECT_EQ(WindowText(field), before);
                continue;
            }
            // The file name field: a combo box (cmb13) in the explorer-style window, else an edit (edt1).
            HWND name = FindControl(files, 0x47c);
            if (!name) name = FindControl(files, 0x480);
            ASSERT_NE(name, nullptr);
            SetText(name, c.chosen);
            AnswerDialog(files, IDOK);
            ASSERT_TRUE(WaitForWindowGone(files));
            EXPECT_TRUE(WaitUntil([&] { return WindowText(field) == other + L"\\" + c.chosen; }, 5000))
                << AnsiFromWide(WindowText(field));
        }
    }
    PressKey(dialog, VK_ESCAPE);
    AnswerDiscardQuestion(dialog, IDYES);
    ASSERT_TRUE(program_->WaitForExit());
}

// Assistive tools hear each combo box by its label, each "Clear" and "Browse..." by what it is for,
// and the test mail's result as a read-only text named "Test mail result", whose every change is
// announced with its new value.
TEST_F(SettingsWindowTest, AssistiveToolsHearEachControlByWhatItIsFor) {
    const auto [dialog, before] = OpenOnMicrosoft365Example();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    const struct {
        int id;
        const wchar_t* name;
    } cases[] = {
        {IDC_PROVIDER, L"Provider"},
        {IDC_CONNECTION, L"Connection"},
        {IDC_MAIL_WAY, L"Send through"},
        {IDC_SIGNIN, L"Sign-in"},
        {IDC_PASSWORD_CLEAR, L"Clear the stored password"},
        {IDC_SECRET_CLEAR, L"Clear the stored client secret"},
        {IDC_REFRESH_CLEAR, L"Clear the stored refresh token"},
        {IDC_PROXY, L"Proxy"},
        {IDC_PROXY_ADDRESS, L"Proxy address"},
        {IDC_PROXY_PASSWORD_CLEAR, L"Clear the stored proxy password"},
        {IDC_CAFILE_BROWSE, L"Browse for the CA file"},
        {IDC_CSV_BROWSE, L"Browse for the address book"},
        {IDC_LOG_BROWSE, L"Browse for the mail log"},
        {IDC_TEST_RESULT, L"Test mail result"},
    };
    for (const auto& c : cases) {
        const std::optional<Heard> heard = HeardOf(FindControl(dialog, c.id));
        ASSERT_TRUE(heard.has_value()) << c.id;
        EXPECT_EQ(heard->name, c.name) << c.id;
        EXPECT_EQ(heard->window, FindControl(dialog, c.id)) << c.id;
    }
    HWND result = FindControl(dialog, IDC_TEST_RESULT);
    EXPECT_EQ(HeardOf(result)->role, ROLE_SYSTEM_TEXT);
    EXPECT_EQ(GetWindowLongPtrW(result, GWL_STYLE) & ES_READONLY, ES_READONLY);

    // A change of provider says what it emptied in the result, which is announced.
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_VALUECHANGE, EVENT_OBJECT_VALUECHANGE, nullptr, OnValueChange,
                                         program_->Pid(), 0, WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(hook, nullptr);
    g_valueChanged.clear();
    Choose(dialog, IDC_PROVIDER, 1);
    EXPECT_TRUE(WaitUntil(
        [&] {
            PumpMessages();
            return std::find(g_valueChanged.begin(), g_valueChanged.end(), result) != g_valueChanged.end();
        },
        5000));
    UnhookWinEvent(hook);
    EXPECT_EQ(Result(dialog).rfind(L"Provider changed: ", 0), 0u) << AnsiFromWide(Result(dialog));
    EXPECT_EQ(HeardOf(result)->value, Result(dialog));
    CoUninitialize();
    PressKey(dialog, VK_ESCAPE);
    AnswerDiscardQuestion(dialog, IDYES);
    ASSERT_TRUE(program_->WaitForExit());
}

// A server whose certificate no trusted authority signed: the window says so in a sentence, with
// the library's words as the detail and what to do in the window's words; "/test" on the console
// keeps the mail layer's lines, with the values' names scripts use.
TEST_F(SettingsWindowTest, UntrustedCertificateIsSaidInASentenceWithTheLibrarysWordsAsDetail) {
    if (!HaveServer()) GTEST_SKIP() << "run through smtp_with_server.sh";
    StoreLoopbackServer(L"rogue");
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    const std::wstring result = SendTestMail(dialog);
    std::vector<std::wstring> lines;
    for (size_t start = 0;;) {
        const size_t end = result.find(L"\r\n", start);
        lines.push_back(result.substr(start, end - start));
        if (end == std::wstring::npos) break;
        start = end + 2;
    }
    ASSERT_EQ(lines.size(), 3u) << AnsiFromWide(result);
    EXPECT_EQ(lines[0], L"Not sent: The mail server's certificate is not trusted by this computer.");
    EXPECT_EQ(lines[1].rfind(L"Detail: schannel: ", 0), 0u) << AnsiFromWide(lines[1]);
    EXPECT_EQ(lines[2], L"what to do: the server's certificate could not be verified: put the certificate authority "
                        L"that signed it in the system's certificate store, or name a PEM file of it in CA file");
    PressKey(dialog, VK_ESCAPE);
    ASSERT_TRUE(program_->WaitForExit());

    ProcessResult console = RunProgram(ProgramPath(L"KestrovaSettings"), L"/test office@kestrova.test", 120000);
    EXPECT_EQ(console.exitCode, 1u);
    EXPECT_EQ(console.output.rfind("Sending a test mail to office@kestrova.test...\r\nNot sent: schannel: ", 0), 0u)
        << console.output;
    EXPECT_NE(console.output.find("in the setting ssl_ca_file\r\n"), std::string::npos) << console.output;
}

// A connection that never got an answer: nothing listening, a name that does not exist, a server that
// greets and then stays silent. The window and "/test" each say what happened and what to check,
// the window in its fields' names and the console in the values' names. One case for each entry of
// the table and each of the two, so that the silent server's waits run beside the others.
struct ConnectionFailure {
    const char* name;
    const wchar_t* listener;
    const wchar_t* serverName;
    const wchar_t* window;  // the window's last line
    const char* console;    // the console's
};

const ConnectionFailure kConnectionFailures[] = {
    {"nothing_listens", L"closed", L"localhost",
     L"what to do: nothing took the connection at Server and Port: check the port (usually 587 with Connection "
     L"\"STARTTLS, TLS required\", or 465 with Connection \"TLS from the first byte (SMTPS)\"), that the mail server "
     L"runs, and that no firewall blocks this computer's connection to it",
     "what to do: nothing took the connection at server_address and port: check the port (usually 587 with "
     "SSL_starttls 1, or 465 with SSL_starttls 2), that the mail server runs, and that no firewall blocks this "
     "computer's connection to it"},
    {"no_such_name", L"starttls", L"smtp.kestrova.invalid",
     L"what to do: the host name in Server was not found: check its spelling, and that this computer's network and "
     L"name service (DNS) work",
     "what to do: the host name in server_address was not found: check its spelling, and that this computer's "
     "network and name service (DNS) work"},
    {"greets_then_silence", L"stall", L"localhost",
     L"what to do: Server and Port did not answer in time: check the name and the port, and whether a firewall or "
     L"a proxy on the way blocks the connection",
     "what to do: server_address and port did not answer in time: check the name and the port, and whether a "
     "firewall or a proxy on the way blocks the connection"},
};

class ConnectionFailures : public SettingsWindowTest, public ::testing::WithParamInterface<ConnectionFailure> {};

TEST_P(ConnectionFailures, SayWhatToCheckInTheWindow) {
    if (!HaveServer()) GTEST_SKIP() << "run through smtp_with_server.sh";
    const ConnectionFailure& c = GetParam();
    StoreLoopbackServer(c.listener);
    SetOutside(L"server_address", c.serverName);
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    const std::wstring result = SendTestMail(dialog);
    EXPECT_EQ(result.rfind(L"Not sent: ", 0), 0u) << AnsiFromWide(result);
    EXPECT_EQ(result.substr(result.rfind(L"\r\n") + 2), c.window) << AnsiFromWide(result);
    PressKey(dialog, VK_ESCAPE);
    ASSERT_TRUE(program_->WaitForExit());
}

TEST_P(ConnectionFailures, SayWhatToCheckOnTheConsole) {
    if (!HaveServer()) GTEST_SKIP() << "run through smtp_with_server.sh";
    const ConnectionFailure& c = GetParam();
    StoreLoopbackServer(c.listener);
    SetOutside(L"server_address", c.serverName);
    ProcessResult console = RunProgram(ProgramPath(L"KestrovaSettings"), L"/test office@kestrova.test", 120000);
    EXPECT_EQ(console.exitCode, 1u);
    EXPECT_NE(console.output.find("\r\nNot sent: "), std::string::npos) << console.output;
    EXPECT_NE(console.output.find(std::string("\r\n") + c.console + "\r\n"), std::string::npos) << console.output;
}

INSTANTIATE_TEST_SUITE_P(SettingsWindowTest, ConnectionFailures, ::testing::ValuesIn(kConnectionFailures),
                         [](const ::testing::TestParamInfo<ConnectionFailure>& info) { return std::string(info.param.name); });

// No stored secret in any window of the tool: the dialog, its fields and lists, its message boxes,
// and the outcome of a test mail whose server repeats the password it was given.
TEST_F(SettingsWindowTest, StoredSecretsAreNeverInAnyWindow) {
    if (!HaveServer()) GTEST_SKIP() << "run through smtp_with_server.sh";
    StoreMicrosoft365Example();
    StoreLoopbackServer(L"starttls");
    SetOutside(L"oauth_refresh_token", L"1//0e-stored-refresh-token-4711");
    SetOutside(L"user", L"echo@kestrova.test");  // refused with a reply that repeats the password
    const std::vector<std::wstring> secrets = {server_->password, L"Kq8~Xy_.secret-value-0123",
                                               L"1//0e-stored-refresh-token-4711"};
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    auto expectNoSecret = [&](const char* when) {
        for (const std::wstring& text : EveryText(*program_)) {
            for (const std::wstring& secret : secrets) {
                EXPECT_EQ(text.find(secret), std::wstring::npos) << when << ": " << AnsiFromWide(text);
            }
        }
    };
    expectNoSecret("opened");
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_REFRESH_STATE)), L"Stored");
    // The password sign-in, so the attempt sends the stored password to the careless server. The
    // question that offers to clear the secrets it leaves unused names none of them.
    Choose(dialog, IDC_SIGNIN, 1);
    {
        HWND box = WaitForPopup(dialog);
        ASSERT_NE(box, nullptr);
        expectNoSecret("with the question to clear");
        EXPECT_EQ(ReadMessageBox(box).text.rfind(L"The sign-in chosen no longer uses the client secret and the refresh "
                                                 L"token. Clear them?", 0), 0u);
        AnswerDialog(box, IDNO);
        ASSERT_TRUE(WaitForWindowGone(box));
    }
    const std::wstring result = SendTestMail(dialog);
    EXPECT_EQ(result.rfind(L"Not sent: ", 0), 0u) << AnsiFromWide(result);
    expectNoSecret("after the refused test mail");
    SetText(FindControl(dialog, IDC_PORT), L"0");
    Click(FindControl(dialog, IDOK));
    HWND box = WaitForPopup(dialog);
    ASSERT_NE(box, nullptr);
    expectNoSecret("with a message box");
    AnswerDialog(box, IDOK);
    ASSERT_TRUE(WaitForWindowGone(box));
    PressKey(dialog, VK_ESCAPE);
    AnswerDiscardQuestion(dialog, IDYES);
    ASSERT_TRUE(program_->WaitForExit());
}

TEST_F(SettingsWindowTest, TestMailIsSentWithTheValuesInTheWindow) {
    if (!HaveServer()) GTEST_SKIP() << "run through smtp_with_server.sh";
    StoreLoopbackServer(L"starttls", L"not the password");
    const Snapshot before = TakeSnapshot();
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_TEST_TO)), server_->user);  // the sender's own address
    // Typed, not saved: the attempt takes the window's values.
    SetText(FindControl(dialog, IDC_PASSWORD), server_->password);
    SetText(FindControl(dialog, IDC_TEST_TO), L"office@kestrova.test");
    EXPECT_EQ(SendTestMail(dialog), L"Sent to office@kestrova.test.");
    const auto mails = server_->Mails();
    ASSERT_EQ(mails.size(), 1u);
    ReceivedMail mail{mails[0]};
    EXPECT_EQ(mail["rcpt_tos"], "office@kestrova.test");
    EXPECT_EQ(mail["mail_from"], AnsiFromWide(server_->user));
    EXPECT_EQ(mail["subject"], "Kestrova Fax test mail");
    EXPECT_EQ(mail["tls"], "yes");
    EXPECT_TRUE(IsEnabled(FindControl(dialog, IDC_SEND_TEST)));
    EXPECT_FALSE(IsEnabled(FindControl(dialog, IDC_STOP_TEST)));
    PressKey(dialog, VK_ESCAPE);
    AnswerDiscardQuestion(dialog, IDYES);
    ASSERT_TRUE(program_->WaitForExit());
    EXPECT_EQ(Differences(before, TakeSnapshot()), std::vector<std::wstring>{});
}

TEST_F(SettingsWindowTest, RefusedTestMailShowsTheDescriptionAndWhatToDo) {
    if (!HaveServer()) GTEST_SKIP() << "run through smtp_with_server.sh";
    StoreLoopbackServer(L"starttls", L"not the password");
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    const std::wstring result = SendTestMail(dialog);
    const size_t lineBreak = result.find(L"\r\n");
    ASSERT_NE(lineBreak, std::wstring::npos) << AnsiFromWide(result);
    EXPECT_EQ(result.rfind(L"Not sent: ", 0), 0u) << AnsiFromWide(result);
    EXPECT_NE(result.find(L"535"), std::wstring::npos) << AnsiFromWide(result);
    EXPECT_EQ(result.substr(lineBreak + 2),
              L"what to do: the mail server refused the user name or password: check User and Password "
              L"(some providers want an app password here)");
    EXPECT_EQ(result.find(L"not the password"), std::wstring::npos);
    PressKey(dialog, VK_ESCAPE);
    ASSERT_TRUE(program_->WaitForExit());
}

// An OAuth sign-in with "Plain SMTP, no TLS": /test and the window's test mail fail before they
// connect or ask for a token, and say why and what to set instead.
TEST_F(SettingsWindowTest, OAuthOverPlainSmtpIsRefusedBeforeConnectingByTestAndTheWindow) {
    if (!HaveServer()) GTEST_SKIP() << "run through smtp_with_server.sh";
    StoreLoopbackServer(L"plain");
    SetOutside(L"SSL_starttls", L"0");
    wchar_t clientId[256] = L"", secret[256] = L"";
    GetEnvironmentVariableW(L"KESTROVA_OAUTH_CLIENT_ID", clientId, 256);
    GetEnvironmentVariableW(L"KESTROVA_OAUTH_CLIENT_SECRET", secret, 256);
    SetOutside(L"oauth_token_url", L"https://localhost:" + server_->Port(L"token") + L"/token");
    SetOutside(L"oauth_client_id", clientId);
    SetOutside(L"oauth_client_secret", secret);
    SetOutside(L"oauth_scope", L"https://outlook.office365.com/.default");
    ProcessResult console = RunProgram(ProgramPath(L"KestrovaSettings"), L"/test office@kestrova.test", 120000);
    EXPECT_EQ(console.exitCode, 1u);
    EXPECT_EQ(console.output,
              "Sending a test mail to office@kestrova.test...\r\n"
              "Not sent: An OAuth sign-in is never sent over plain SMTP (SSL_starttls 0): its token would cross the "
              "network unencrypted, so the mail was not sent.\r\n"
              "what to do: set SSL_starttls to 1 (usually with port 587) or SSL_starttls to 2 (usually with port 465)\r\n");
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(SendTestMail(dialog),
              L"Not sent: An OAuth sign-in is never sent over plain SMTP (Connection \"Plain SMTP, no TLS\"): its token "
              L"would cross the network unencrypted, so the mail was not sent.\r\n"
              L"what to do: set Connection to \"STARTTLS, TLS required\" (usually with port 587) or Connection to \"TLS "
              L"from the first byte (SMTPS)\" (usually with port 465)");
    const std::string events = server_->Events();
    EXPECT_EQ(events.find("EHLO"), std::string::npos) << "not connected: " << events;
    EXPECT_EQ(events.find("token "), std::string::npos) << "no token asked for: " << events;
    EXPECT_TRUE(server_->Mails().empty());
    PressKey(dialog, VK_ESCAPE);
    ASSERT_TRUE(program_->WaitForExit());
}

// The test mail's address: one at the fax gateway, in any form the mail would reach it, is asked
// about (No sends nothing); one with an invisible character is refused, in the window and by /test.
TEST_F(SettingsWindowTest, TestAddressAtTheGatewayIsAskedAboutAndOneWithAnInvisibleCharacterRefused) {
    if (!HaveServer()) GTEST_SKIP() << "run through smtp_with_server.sh";
    StoreLoopbackServer(L"starttls");
    const std::wstring asked =
        L"This address is at the fax gateway: the test mail goes out as a fax, which costs a fax. Send it all the same?";
    struct Case {
        std::wstring to, box;
    } cases[] = {
        {L"49301234567@fax.kestrova.net", asked},
        {L"49301234567@FAX.Kestrova.NET.", asked},
        {L"49301234567@fax.kestrova.net..", asked},
        {L"49301234567@\uFF46\uFF41\uFF58\u3002kestrova.net", asked},
        {L"office\u3000@kestrova.test",
         L"Test mail to: the address holds an invisible or formatting character (U+3000), which would go out as part of "
         L"it; type the address again without it."},
        {L"office@kestrova.test\uFEFF",
         L"Test mail to: the address holds an invisible or formatting character (U+FEFF), which would go out as part of "
         L"it; type the address again without it."},
    };
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8FromWide(c.to));
        SetText(FindControl(dialog, IDC_TEST_TO), c.to);
        Click(FindControl(dialog, IDC_SEND_TEST));
        HWND box = WaitForPopup(dialog);
        ASSERT_NE(box, nullptr);
        const MessageBoxContent content = ReadMessageBox(box);
        EXPECT_EQ(content.text, c.box);
        AnswerDialog(box, c.box == asked ? IDNO : IDOK);
        ASSERT_TRUE(WaitForWindowGone(box));
    }
    // The test mail goes out from Sender as typed, which is checked the same way.
    SetText(FindControl(dialog, IDC_SENDER), L"office\u2060@kestrova.test");
    SetText(FindControl(dialog, IDC_TEST_TO), L"office@kestrova.test");
    Click(FindControl(dialog, IDC_SEND_TEST));
    HWND box = WaitForPopup(dialog);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(ReadMessageBox(box).text, L"Sender: the address holds an invisible or formatting character (U+2060), which "
                                        L"would go out as part of it; type the address again without it.");
    AnswerDialog(box, IDOK);
    ASSERT_TRUE(WaitForWindowGone(box));
    PressKey(dialog, VK_ESCAPE);
    AnswerDiscardQuestion(dialog, IDYES);
    ASSERT_TRUE(program_->WaitForExit());
    EXPECT_TRUE(server_->Mails().empty());
    const ProcessResult console =
        RunProgram(ProgramPath(L"KestrovaSettings"), L"/test office\u200B@kestrova.test", 60000);
    EXPECT_EQ(console.exitCode, 1u);
    EXPECT_EQ(console.output, "Not sent: the address holds an invisible or formatting character (U+200B), which would "
                              "go out as part of it; type the address again without it.\r\n");
    EXPECT_TRUE(server_->Mails().empty());
}

// A server that greets and then says nothing: Stop frees the window at once, and the attempt's
// connection ends within two seconds of it (the mail job against the same server ends by its own
// time limit: mail_send_test).
TEST_F(SettingsWindowTest, StopWhileTheServerStallsAnswersAtOnce) {
    if (!HaveServer()) GTEST_SKIP() << "run through smtp_with_server.sh";
    StoreLoopbackServer(L"stall");
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    Click(FindControl(dialog, IDC_SEND_TEST));
    ASSERT_TRUE(WaitUntil([&] { return Result(dialog).rfind(L"Sending", 0) == 0; }));
    HWND stop = FindControl(dialog, IDC_STOP_TEST);
    ASSERT_TRUE(IsEnabled(stop));
    EXPECT_FALSE(IsEnabled(FindControl(dialog, IDC_SEND_TEST)));
    EXPECT_EQ(FocusedControl(dialog), stop);  // Enter stops it
    ASSERT_TRUE(WaitUntil([&] { return server_->Events().find("stall greeted") != std::string::npos; }));
    EXPECT_EQ(server_->Events().find("stall closed"), std::string::npos) << "the attempt waits before Stop";
    Click(stop);
    EXPECT_TRUE(WaitUntil([&] { return server_->Events().find("stall closed") != std::string::npos; }, 2000))
        << "the SMTP attempt goes on after Stop";
    EXPECT_TRUE(WaitUntil([&] { return Result(dialog) == L"Stopped: the test mail was not sent."; }, 5000))
        << AnsiFromWide(Result(dialog));
    EXPECT_TRUE(IsEnabled(FindControl(dialog, IDC_SEND_TEST)));
    EXPECT_FALSE(IsEnabled(stop));
    PressKey(dialog, VK_ESCAPE);
    EXPECT_TRUE(program_->WaitForExit(5000));
}

// "Send through" chosen in the window: the scope follows it, the mail server's fields go grey, and the
// test mail, with the window's values unsaved, goes through Microsoft Graph (the API stand-in gets
// it). Stop while Graph asks to wait (429, Retry-After 5 s) ends the attempt there: no request follows.
TEST_F(SettingsWindowTest, SendThroughGraphTakesTheTestMailThereAndStopEndsItsWait) {
    if (!HaveServer()) GTEST_SKIP() << "run through smtp_with_server.sh";
    StoreLoopbackServer(L"starttls");
    SetOutside(L"server_address", L"smtp.office365.com");  // Microsoft 365, which also sends through Graph
    SetOutside(L"oauth_token_url", L"https://localhost:" + server_->Port(L"token") + L"/token");
    SetOutside(L"oauth_client_id", server_->oauthClientId);
    SetOutside(L"oauth_client_secret", server_->oauthClientSecret);
    SetOutside(L"oauth_scope", L"https://outlook.office365.com/.default");
    const std::wstring api = L"https://localhost:" + server_->Port(L"api");
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_SIGNIN)), L"OAuth, app-only (client ID and secret)");
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_MAIL_WAY)), L"SMTP (the mail server above)");
    EXPECT_FALSE(IsEnabled(FindControl(dialog, IDC_API_URL))) << "no API address for SMTP";
    Choose(dialog, IDC_MAIL_WAY, 1);
    EXPECT_TRUE(WaitUntil([&] { return WindowText(FindControl(dialog, IDC_SCOPE)) == L"https://graph.microsoft.com/.default"; }));
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_MAIL_WAY)), L"Microsoft Graph");
    for (int greyed : {IDC_SERVER, IDC_SERVER_LABEL, IDC_PORT, IDC_CONNECTION, IDC_CONNECTION_LABEL}) {
        EXPECT_FALSE(IsEnabled(FindControl(dialog, greyed))) << greyed;
    }
    // The API's address, typed on the page (here the stand-in's, in place of Graph's own).
    ASSERT_TRUE(WaitUntil([&] { return IsEnabled(FindControl(dialog, IDC_API_URL)); }, 5000));
    SetText(FindControl(dialog, IDC_API_URL), api + L"/ok/v1.0");
    EXPECT_EQ(SendTestMail(dialog), L"Sent to " + server_->user + L".");
    const auto mails = server_->Mails();
    ASSERT_EQ(mails.size(), 1u);
    ReceivedMail mail{mails[0]};
    EXPECT_EQ(mail["listener"], "graph");
    EXPECT_EQ(mail["path"], "v1.0/users/" + AnsiFromWide(server_->user) + "/sendMail");
    EXPECT_EQ(mail["subject"], "Kestrova Fax test mail");

    // Busy: every request of this nonce is asked to come back in 5 s.
    PressKey(dialog, VK_ESCAPE);
    AnswerDiscardQuestion(dialog, IDYES);
    ASSERT_TRUE(program_->WaitForExit());
    server_->Forget();
    dialog = Open();
    ASSERT_NE(dialog, nullptr);
    Choose(dialog, IDC_MAIL_WAY, 1);
    // Typed once the choice has emptied the field, as a person types after choosing.
    ASSERT_TRUE(WaitUntil([&] { return IsEnabled(FindControl(dialog, IDC_API_URL)); }, 5000));
    SetText(FindControl(dialog, IDC_API_URL), api + L"/busy-9-5-stop" + std::to_wstring(GetTickCount()) + L"/v1.0");
    Click(FindControl(dialog, IDC_SEND_TEST));
    auto asked = [&] {
        const std::string events = server_->Events();
        size_t n = 0;
        for (size_t at = events.find("api busy 429"); at != std::string::npos; at = events.find("api busy 429", at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return asked() == 1; }, 30000)) << server_->Events();
    Click(FindControl(dialog, IDC_STOP_TEST));
    EXPECT_TRUE(WaitUntil([&] { return Result(dialog) == L"Stopped: the test mail was not sent."; }, 5000));
    Sleep(8000);
    EXPECT_EQ(asked(), 1u) << "no request after Stop: " << server_->Events();
    PressKey(dialog, VK_ESCAPE);
    AnswerDiscardQuestion(dialog, IDYES);
    ASSERT_TRUE(program_->WaitForExit());
}

// A refresh token rotated by the provider during the test mail is stored as the mail sender stores it.
TEST_F(SettingsWindowTest, RotatedRefreshTokenIsStored) {
    if (!HaveServer()) GTEST_SKIP() << "run through smtp_with_server.sh";
    auto env = [](const wchar_t* name) {
        wchar_t value[2048];
        DWORD n = GetEnvironmentVariableW(name, value, 2048);
        return n > 0 && n < 2048 ? std::wstring(value, n) : std::wstring();
    };
    StoreLoopbackServer(L"oauth");
    SetOutside(L"oauth_token_url", L"https://localhost:" + server_->Port(L"token") + L"/token");
    SetOutside(L"oauth_client_id", env(L"KESTROVA_OAUTH_CLIENT_ID"));
    SetOutside(L"oauth_client_secret", env(L"KESTROVA_OAUTH_CLIENT_SECRET"));
    SetOutside(L"oauth_refresh_token", env(L"KESTROVA_OAUTH_REFRESH_TOKEN"));
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_SIGNIN)), L"OAuth as a user (refresh token)");
    EXPECT_EQ(SendTestMail(dialog), L"Sent to " + server_->user + L".");
    const std::wstring rotated = WideFromUtf8(ReadFileBytes(server_->dir + L"\\refresh_token"));
    ASSERT_FALSE(rotated.empty());
    auto stored = ReadRaw(L"oauth_refresh_token");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->bytes, Utf16Bytes(rotated));
    PressKey(dialog, VK_ESCAPE);
    ASSERT_TRUE(program_->WaitForExit());
}

// An administrator types a new refresh token and presses OK while a fax job waits 20 s for the
// provider's answer to its refresh: OK stores at once (it does not wait for the job), the typed token
// is what the store holds after both, the job still sends, and its log says that its rotated token
// was not stored because a newer one was.
TEST_F(SettingsWindowTest, RefreshTokenTypedWhileAJobRefreshesStaysAndTheJobSaysSo) {
    if (!HaveServer()) GTEST_SKIP() << "run through smtp_with_server.sh";
    auto env = [](const wchar_t* name) {
        wchar_t value[2048];
        DWORD n = GetEnvironmentVariableW(name, value, 2048);
        return n > 0 && n < 2048 ? std::wstring(value, n) : std::wstring();
    };
    StoreLoopbackServer(L"oauth");
    SetOutside(L"recipient", L"12345678901@fax.kestrova.test");
    SetOutside(L"oauth_token_url", L"https://localhost:" + server_->Port(L"token") + L"/slow/20/token");
    SetOutside(L"oauth_client_id", env(L"KESTROVA_OAUTH_CLIENT_ID"));
    SetOutside(L"oauth_client_secret", env(L"KESTROVA_OAUTH_CLIENT_SECRET"));
    const std::wstring before = WideFromUtf8(ReadFileBytes(server_->dir + L"\\refresh_token"));
    SetOutside(L"oauth_refresh_token", before.empty() ? env(L"KESTROVA_OAUTH_REFRESH_TOKEN") : before);
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    const unique_handle job = StartProgram(ProgramPath(L"KestrovaSendEmail"));
    ASSERT_TRUE(job);
    ASSERT_TRUE(WaitUntil([&] { return server_->Events().find("token slow 20 s: /token") != std::string::npos; }, 30000))
        << "the job asks the provider";
    const std::wstring typed = L"1//0e-typed-by-admin";
    SetText(FindControl(dialog, IDC_REFRESH), typed);
    const ULONGLONG pressed = GetTickCount64();
    Click(FindControl(dialog, IDOK));
    ASSERT_TRUE(program_->WaitForExit());
    EXPECT_LT(GetTickCount64() - pressed, 10000u) << "OK did not wait for the job's refresh";
    EXPECT_EQ(WaitForSingleObject(job.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the job still waits";
    EXPECT_EQ(ReadSetting(L"oauth_refresh_token"), typed);
    ASSERT_EQ(WaitForSingleObject(job.get(), 120000), WAIT_OBJECT_0);

    EXPECT_EQ(ReadSetting(L"oauth_refresh_token"), typed) << "the typed token stays";
    EXPECT_EQ(ReadSetting(L"mail_res"), L"1");
    EXPECT_EQ(server_->Mails().size(), 1u);
    const std::string log = ReadFileBytes(dir_ + L"\\mail.log");
    EXPECT_NE(log.find(" : the new refresh token from the provider was not stored: another program (KestrovaSettings, "
                       "or a sign-in) stored a newer one in oauth_refresh_token while this job refreshed, and the "
                       "newer one stays\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" : Email - Sent Successfully.\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(Utf8FromWide(typed)), std::string::npos);
}

// A sign-in the provider ended (a revoked refresh token): the window's result and the console's last
// line say to sign in again.
TEST_F(SettingsWindowTest, EndedSignInSaysSignInAgainInTheWindowAndOnTheConsole) {
    if (!HaveServer()) GTEST_SKIP() << "run through smtp_with_server.sh";
    StoreLoopbackServer(L"oauth");
    // The stand-in endpoint that refuses every refresh as a provider does for a revoked grant.
    SetOutside(L"oauth_token_url", L"https://localhost:" + server_->Port(L"token") + L"/refuse/plain/token");
    wchar_t clientId[256] = L"";
    GetEnvironmentVariableW(L"KESTROVA_OAUTH_CLIENT_ID", clientId, 256);
    SetOutside(L"oauth_client_id", clientId);
    SetOutside(L"oauth_client_secret", L"secret-of-the-test");
    SetOutside(L"oauth_refresh_token", L"1//0e-revoked-refresh-token");
    const std::string advice =
        "what to do: the sign-in has ended (revoked, expired or replaced): sign in again in KestrovaSettings";
    ProcessResult console = RunProgram(ProgramPath(L"KestrovaSettings"), L"/test office@kestrova.test", 120000);
    EXPECT_EQ(console.exitCode, 1u);
    ASSERT_GE(console.output.size(), advice.size() + 2) << console.output;
    EXPECT_EQ(console.output.substr(console.output.size() - advice.size() - 2), advice + "\r\n") << console.output;
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    // Inside the window the words name the button that signs in again, and the focus goes there.
    const std::wstring result = SendTestMail(dialog);
    EXPECT_EQ(result.substr(result.rfind(L"\r\n") + 2),
              L"what to do: the sign-in has ended (revoked, expired or replaced): sign in again with \"Sign in...\" on "
              L"the page Sign-in")
        << AnsiFromWide(result);
    EXPECT_EQ(result.find(L"revoked-refresh-token"), std::wstring::npos);
    HWND signInButton = FindControl(dialog, IDC_SIGNIN_BUTTON);
    EXPECT_TRUE(WaitUntil([&] { return FocusedControl(dialog) == signInButton && IsVisible(signInButton); }, 5000));
    PressKey(dialog, VK_ESCAPE);
    ASSERT_TRUE(program_->WaitForExit());
}

TEST_F(SettingsWindowTest, TestSwitchSendsWithoutAWindowAndAnswersWithItsExitCode) {
    if (!HaveServer()) GTEST_SKIP() << "run through smtp_with_server.sh";
    StoreLoopbackServer(L"starttls");
    const std::wstring exe = ProgramPath(L"KestrovaSettings");
    ProcessResult sent = RunProgram(exe, L"/test office@kestrova.test", 120000);
    EXPECT_EQ(sent.exitCode, 0u);
    EXPECT_EQ(sent.output, "Sending a test mail to office@kestrova.test...\r\nSent.\r\n");
    ASSERT_EQ(server_->Mails().size(), 1u);

    SetOutside(L"password", L"not the password");
    ProcessResult refused = RunProgram(exe, L"/test office@kestrova.test", 120000);
    EXPECT_EQ(refused.exitCode, 1u);
    // The server's wording is not fixed, so only the pieces around it are compared: the start, the
    // code 535 and the advice on its own line.
    EXPECT_EQ(refused.output.rfind("Sending a test mail to office@kestrova.test...\r\nNot sent: ", 0), 0u)
        << refused.output;
    EXPECT_NE(refused.output.find("535"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("\r\nwhat to do: the mail server refused the user name or password"),
              std::string::npos)
        << refused.output;

    ProcessResult usage = RunProgram(exe, L"/test", 60000);
    EXPECT_EQ(usage.exitCode, 1u);
    EXPECT_EQ(usage.output, "Usage: KestrovaSettings /test ADDRESS (an e-mail address with \"@\" and \".\")\r\n");
}

// A server's reply with ESC, BEL, C1 controls and a right-to-left override: the console and the
// window's result show each as the one stand-in character, and stay one line per line.
TEST_F(SettingsWindowTest, ControlsInAServerReplyShowAsTheStandInOnTheConsoleAndInTheWindow) {
    if (!HaveServer()) GTEST_SKIP() << "run through smtp_with_server.sh";
    StoreLoopbackServer(L"scripted");
    SetOutside(L"SSL_starttls", L"0");
    const std::wstring script = server_->dir + L"\\script.txt";
    // The doubled backslashes put the escapes into the script as text, for the server to turn into
    // bytes. In UTF-8, c2 85 and c2 9b are one C1 control each, and e2 80 ae is the override.
    WriteFileBytes(script, "RCPT 550 5.1.1 \\x1b[2J\\x07 \\xc2\\x85\\xc2\\x9b31m \\xe2\\x80\\xaerefused\r\n");
    const std::string shown = "550 5.1.1 ?[2J? ??31m ?refused";

    ProcessResult console = RunProgram(ProgramPath(L"KestrovaSettings"), L"/test office@kestrova.test", 120000);
    EXPECT_EQ(console.exitCode, 1u);
    EXPECT_EQ(console.output, "Sending a test mail to office@kestrova.test...\r\nNot sent: " + shown + "\r\n")
        << console.output;

    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    SetText(FindControl(dialog, IDC_TEST_TO), L"office@kestrova.test");
    EXPECT_EQ(SendTestMail(dialog), L"Not sent: " + WideFromUtf8(shown));
    PressKey(dialog, VK_ESCAPE);
    ASSERT_TRUE(program_->WaitForExit());
    // The script lies in the server's folder, which the tests share, and not in the fixture's own,
    // so it is removed by hand.
    DeleteFileW(script.c_str());
}

// The password repeated over a reply's lines in forms that survive the split (quoted-printable with
// soft breaks, three forms deep) is withheld on the console as in the mail sender's log.
TEST_F(SettingsWindowTest, TestSwitchWithholdsAPasswordRepeatedOverTheReplysLines) {
    if (!HaveServer()) GTEST_SKIP() << "run through smtp_with_server.sh";
    StoreLoopbackServer(L"scripted");
    SetOutside(L"SSL_starttls", L"0");
    const std::wstring script = server_->dir + L"\\script.txt";
    const std::string password = Utf8FromWide(server_->password);
    for (const auto& lines : {QuotedPrintableLines(password), ThreeDeepLines(password)}) {
        WriteFileBytes(script, "AUTH " + ScriptedRefusal(lines) + "\r\n");
        ProcessResult refused = RunProgram(ProgramPath(L"KestrovaSettings"), L"/test office@kestrova.test", 120000);
        EXPECT_EQ(refused.exitCode, 1u);
        // Compared whole: kWithheldReply takes the place of the entire reply and not just of the
        // password in it, while the advice still follows.
        EXPECT_EQ(refused.output, std::string("Sending a test mail to office@kestrova.test...\r\nNot sent: ") +
                                      kWithheldReply +
                                      "\r\nwhat to do: the mail server refused the user name or password: check the "
                                      "settings user and password (some providers want an app password here)\r\n");
    }
    DeleteFileW(script.c_str());
}

// The API's address belongs to the provider and the way it was stored with: the field shows it for
// an API (greyed for SMTP), another provider or another way empties it, and a stored one on another
// address than the API's own is named in the window's note as it opens.
TEST_F(SettingsWindowTest, ApiAddressBelongsToTheProviderAndTheWay) {
    StoreMicrosoft365Example();
    SetOutside(L"server_address", L"smtp.gmail.com");  // Google
    SetOutside(L"mail_api", L"gmail");
    SetOutside(L"mail_api_url", L"https://gmail.googleapis.com");
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    HWND field = FindControl(dialog, IDC_API_URL);
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_MAIL_WAY)), L"Gmail API");
    EXPECT_TRUE(IsEnabled(field));
    EXPECT_TRUE(IsEnabled(FindControl(dialog, IDC_API_URL_LABEL)));
    EXPECT_EQ(WindowText(field), L"https://gmail.googleapis.com");
    EXPECT_EQ(Result(dialog), L"") << "the API's own address is no news";
    Choose(dialog, IDC_PROVIDER, 0);  // Microsoft 365
    EXPECT_TRUE(WaitUntil([&] { return WindowText(field).empty(); }, 5000)) << AnsiFromWide(WindowText(field));
    EXPECT_TRUE(WaitUntil([&] { return Result(dialog).find(L"API address") != std::wstring::npos; }, 5000))
        << AnsiFromWide(Result(dialog));
    Choose(dialog, IDC_MAIL_WAY, 1);  // Microsoft Graph
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_MAIL_WAY)), L"Microsoft Graph");
    ASSERT_TRUE(WaitUntil([&] { return IsEnabled(field); }, 5000)) << "the field is for the API";
    EXPECT_EQ(WindowText(field), L"");
    // A typed address goes with its way: back to SMTP empties and greys it.
    SetText(field, L"https://graph.microsoft.us/v1.0");
    Choose(dialog, IDC_MAIL_WAY, 0);
    EXPECT_TRUE(WaitUntil([&] { return WindowText(field).empty() && !IsEnabled(field); }, 5000));
    const std::wstring emptied =
        L"Send through changed: the previous way's API address is emptied here; OK or Apply stores it empty.";
    EXPECT_TRUE(WaitUntil([&] { return Result(dialog) == emptied; }, 5000)) << AnsiFromWide(Result(dialog));
    PressKey(dialog, VK_ESCAPE);
    AnswerDiscardQuestion(dialog, IDYES);
    ASSERT_TRUE(program_->WaitForExit());

    // Stored on another address than Graph's own: said as the window opens.
    SetOutside(L"server_address", L"smtp.office365.com");
    SetOutside(L"mail_api", L"graph");
    SetOutside(L"mail_api_url", L"https://graph.example.net/v1.0");
    dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(WindowText(FindControl(dialog, IDC_API_URL)), L"https://graph.example.net/v1.0");
    EXPECT_EQ(Result(dialog), L"API address: https://graph.example.net/v1.0 is not the API's own address "
                              L"(https://graph.microsoft.com/v1.0); the mail and the access token go there. Empty the "
                              L"field to send to the API's own address.");
    PressKey(dialog, VK_ESCAPE);
    ASSERT_TRUE(program_->WaitForExit());
}

// Tab walks each page's usable fields top to bottom, then the test mail, its result and the
// buttons, and comes round through the tab control into the page shown.
TEST_F(SettingsWindowTest, TabWalksTheEnabledFieldsInReadingOrder) {
    StoreMicrosoft365Example();
    HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    const std::vector<int> outside = {IDC_TEST_TO, IDC_SEND_TEST, IDC_TEST_RESULT, IDOK, IDCANCEL, IDC_PAGES};
    const std::vector<int> pages[] = {
        {IDC_PROVIDER, IDC_TENANT, IDC_SERVER, IDC_PORT, IDC_CONNECTION, IDC_MAIL_WAY, IDC_CAFILE, IDC_CAFILE_BROWSE},
        {IDC_SIGNIN, IDC_USER, IDC_TOKENURL, IDC_CLIENTID, IDC_SECRET, IDC_SECRET_CLEAR, IDC_SCOPE},
        {IDC_SENDER, IDC_CSV, IDC_CSV_BROWSE, IDC_LOG, IDC_LOG_BROWSE},
        {IDC_PROXY, IDC_PROXY_USER, IDC_PROXY_PASSWORD},
    };
    HWND tab = FindControl(dialog, IDC_PAGES);
    ASSERT_TRUE(WaitUntil([&] { return FocusedControl(dialog) == FindControl(dialog, IDC_PROVIDER); }, 5000));
    for (size_t page = 0; page < std::size(pages); ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        if (page > 0) {
            SelectTab(tab, static_cast<int>(page));
            ASSERT_TRUE(WaitUntil([&] { return FocusedControl(dialog) == tab; }, 5000));
        }
        std::vector<int> expected = pages[page];
        expected.insert(expected.end(), outside.begin(), outside.end());
        expected.push_back(pages[page].front());
        for (size_t i = page == 0 ? 1 : 0; i < expected.size(); ++i) {
            HWND before = FocusedControl(dialog);
            PressKey(dialog, VK_TAB);
            ASSERT_TRUE(WaitUntil([&] { return FocusedControl(dialog) != before; }, 5000)) << i;
            EXPECT_EQ(GetDlgCtrlID(FocusedControl(dialog)), expected[i]) << i;
        }
    }
    PressKey(dialog, VK_ESCAPE);
    ASSERT_TRUE(program_->WaitForExit());
}

// What is reachable at once (a page with everything outside the pages, the sign-in window) has each
// access key once: a second one would take the person to the wrong field.
TEST(SettingsToolTemplates, AccessKeysAreUniqueWhereverTheyAreReachableAtOnce) {
    const std::wstring exe = ProgramPath(L"KestrovaSettings");
    auto keysOf = [&](int id) {
        std::vector<wchar_t> keys;
        const auto dialog = ReadDialogTemplate(exe, id);
        EXPECT_TRUE(dialog.has_value()) << id;
        if (!dialog) return keys;
        for (const TemplateItem& item : dialog->items) {
            const std::wstring& text = item.text;
            for (size_t i = 0; i + 1 < text.size(); ++i) {
                if (text[i] != L'&') continue;
                if (text[i + 1] != L'&') keys.push_back(static_cast<wchar_t>(towlower(text[i + 1])));
                ++i;
            }
        }
        return keys;
    };
    const std::vector<wchar_t> outside = keysOf(IDD_KESTROVASETTINGS_DIALOG);
    const std::vector<std::vector<wchar_t>> reachable = {
        keysOf(IDD_SETTINGS_SERVER_PAGE), keysOf(IDD_SETTINGS_SIGNIN_PAGE), keysOf(IDD_SETTINGS_FILES_PAGE),
        keysOf(IDD_SIGNIN_DIALOG)};
    for (size_t i = 0; i < reachable.size(); ++i) {
        std::vector<wchar_t> keys = reachable[i];
        if (i < 3) keys.insert(keys.end(), outside.begin(), outside.end());
        std::sort(keys.begin(), keys.end());
        EXPECT_GT(keys.size(), 3u) << i;
        EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end())
            << i << ": " << AnsiFromWide(std::wstring(keys.begin(), keys.end()));
    }
}

// Only the settings tool asks for administrator rights; the five others keep the invoker's.
TEST(SettingsToolManifest, AsksForAdministratorRightsWhileTheOthersRunAsInvoker) {
    // The manifests are read out of the program files without starting them. With
    // requireAdministrator, Windows asks for elevation before the program runs.
    EXPECT_NE(ReadManifest(ProgramPath(L"KestrovaSettings")).find("level=\"requireAdministrator\""), std::string::npos);
    for (const wchar_t* program :
         {L"KestrovaPopupDlg", L"KestrovaSendEmail", L"KestrovaErrorDlg", L"KestrovaInstall", L"Uninstall"}) {
        EXPECT_NE(ReadManifest(ProgramPath(program)).find("level=\"asInvoker\""), std::string::npos)
            << AnsiFromWide(program);
    }
}

}  // namespace
}  // namespace kestrova::test
