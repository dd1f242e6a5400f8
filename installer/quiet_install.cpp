#include "quiet_install.h"

#include <optional>
#include <vector>

#include "fax_number.h"
#include "handles.h"
#include "settings.h"
#include "settings_values.h"
#include "text.h"

namespace kestrova {

namespace {

// The steps' messages become lines on standard output: no one is at the screen to answer a box.
class PrintingUi final : public InstallerUi {
public:
    explicit PrintingUi(const PrintFunction& print) : print_(print) {}
    void ShowMessage(const std::wstring& text, UINT, const std::wstring&) override { print_(Utf8FromWide(text) + "\n"); }
    void Print(const std::string& text) override {
        // The steps' own lines sometimes end without a line end (the driver directory's size).
        print_(text.empty() || text.back() == '\n' ? text : text + "\n");
    }

private:
    const PrintFunction& print_;
};

bool DeleteSettingValue(const wchar_t* name) {
    unique_hkey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_SET_VALUE | kSettingsView, key.put()) != ERROR_SUCCESS)
        return false;
    LSTATUS status = RegDeleteValueW(key.get(), name);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// The entries as they were before this run, to put back when the run is undone.
struct KeptEntries {
    std::optional<std::wstring> sender = ReadSetting(setting::kSender);
    std::optional<std::wstring> user = ReadSetting(setting::kUser);
    std::optional<std::wstring> fax = ReadSetting(setting::kFax);

    bool PutBack() const {
        bool sent = sender ? WriteSetting(setting::kSender, *sender) : DeleteSettingValue(setting::kSender);
        bool used = user ? WriteSetting(setting::kUser, *user) : DeleteSettingValue(setting::kUser);
        bool faxed = fax ? WriteSetting(setting::kFax, *fax) : DeleteSettingValue(setting::kFax);
        return sent && used && faxed;
    }
};

std::optional<PrinterEntry> FindPrinter(Spooler& spooler, const std::wstring& name) {
    std::vector<PrinterEntry> printers;
    if (spooler.ListPrinters(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, &printers) != ERROR_SUCCESS) return std::nullopt;
    for (const auto& p : printers) {
        if (p.name == name) return p;
    }
    return std::nullopt;
}

std::string Quoted(const std::wstring& text) { return "\"" + Utf8FromWide(text) + "\""; }

}  // namespace

std::wstring QuietEntriesRefusal(const std::wstring& email, const std::wstring& fax) {
    if (!IsAcceptedEmailAddress(email)) {
        return L"The e-mail address \"" + email + L"\" is refused: it needs an \"@\" and a \".\".";
    }
    if (!IsValidFaxNumber(fax)) {
        return L"The fax number \"" + fax + L"\" is refused: it must have exactly " +
               std::to_wstring(kFaxNumberLength) + L" characters.";
    }
    return std::wstring();
}

std::wstring CheckQuietEntries(const std::wstring& email, const std::wstring& fax) {
    if (!email.empty() || !fax.empty()) return QuietEntriesRefusal(email, fax);
    std::wstring stored = QuietEntriesRefusal(ReadSetting(setting::kSender).value_or(L""), ReadSetting(setting::kFax).value_or(L""));
    if (stored.empty()) return stored;
    return L"An e-mail address and a fax number are needed (the properties SENDER and FAX).";
}

int RunQuietInstall(Spooler& spooler, CommandRunner& runner, const std::wstring& emailGiven, const std::wstring& faxGiven,
                    const std::wstring& programDir, const PrintFunction& print, std::function<bool()> isWindows64) {
    PrintingUi ui(print);
    std::wstring refusal = CheckQuietEntries(emailGiven, faxGiven);
    if (!refusal.empty()) {
        print(Utf8FromWide(refusal) + " Nothing was installed.\n");
        return kQuietRefused;
    }
    std::wstring email = emailGiven, fax = faxGiven;
    // Both empty: an installation that is there already keeps the address and number it has.
    if (email.empty() && fax.empty()) {
        email = ReadSetting(setting::kSender).value_or(L"");
        fax = ReadSetting(setting::kFax).value_or(L"");
        print("Keeping the stored e-mail address and fax number.\n");
    }
    std::optional<std::wstring> dir = ReadInstallationDir();
    if (!dir || !ServiceProgramPath(*dir)) {
        print("installation_dir is missing or not a full path (the set-up has not run): nothing was installed.\n");
        return kQuietRefused;
    }

    InstallerState state;
    state.programDir = programDir;
    const std::wstring environment = FaxDriverEnvironment(isWindows64());
    InstallSteps steps(spooler, runner, ui, state, std::move(isWindows64));
    const bool printerWasThere = FindPrinter(spooler, state.printerName).has_value();
    const KeptEntries kept;

    // What this run changed goes back as it was; an installation that was there before keeps its
    // printer, port and driver.
    const auto undo = [&] {
        print("Undoing this installation's changes.\n");
        if (!kept.PutBack()) print("Could not put back sender, user and fax as they were.\n");
        if (printerWasThere) return;
        if (FindPrinter(spooler, state.printerName)) spooler.PurgeAndDeletePrinter(state.printerName);
        spooler.DeleteDriver(environment, state.printerName);
        spooler.DeleteLocalPort(state.portName);
    };

    if (!WriteSetting(setting::kSender, email) || !WriteSetting(setting::kUser, email) || !WriteSetting(setting::kFax, fax)) {
        print("Could not store sender, user and fax in the settings key.\n");
        undo();
        return kQuietStepFailed;
    }
    print("Stored sender and user " + Quoted(email) + " and fax " + Quoted(fax) + ".\n");

    state.installedPrinterCount = steps.ListInstalledPrinters();
    steps.CopyDriverFiles();
    if (!steps.InstallPrinterDriver()) {
        print("The printer driver could not be registered.\n");
        undo();
        return kQuietStepFailed;
    }
    print("Registered the printer driver " + Quoted(state.printerName) + ".\n");

    if (printerWasThere) {
        print("The printer " + Quoted(state.printerName) + " is there already and stays as it is.\n");
    } else {
        steps.AddFaxPrinter();
    }
    // The add's answer is not the last word (a spooler may make the printer and still answer with
    // an error, as Wine's does for a printer it cannot open): the printer counts as added when the
    // spooler lists it.
    std::optional<PrinterEntry> printer = FindPrinter(spooler, state.printerName);
    if (!printer) {
        print("The printer " + Quoted(state.printerName) + " could not be added.\n");
        undo();
        return kQuietStepFailed;
    }
    print("The printer " + Quoted(printer->name) + " is on the port " + Quoted(printer->portName) + " with the driver " +
          Quoted(printer->driverName) + ".\n");

    const std::wstring service = *ServiceProgramPath(*dir);
    DWORD installed = runner.Run(false, service, kServiceInstallParameters);
    if (installed != 0) {
        print("The job service's program " + Utf8FromWide(service) + " -install failed (" + std::to_string(installed) + ").\n");
        undo();
        return kQuietStepFailed;
    }
    print("Registered the job service (" + Utf8FromWide(service) + " -install).\n");
    const std::wstring net = SystemNetPath();
    DWORD started = net.empty() ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND) : runner.Run(true, net, kServiceStartParameters);
    if (started != 0) {
        print("net start KestrovaService failed (" + std::to_string(started) + ").\n");
        // The service of an installation that was there before stays registered, as its printer does.
        if (!printerWasThere) runner.Run(false, service, kServiceRemoveParameters);
        undo();
        return kQuietStepFailed;
    }
    print("Started the job service.\nInstallation - done!!\n");
    return kQuietInstalled;
}

}  // namespace kestrova
