// KestrovaSendEmail: sends the fax mail of the job in progress. Started by the job service without
// arguments; the answer goes to the setting "mail_res" ("1" sent, "0" failed).
#include "curl_handles.h"
#include "send_fax_mail.h"
#include "settings.h"
#include "settings_values.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

int wmain() {
    const kestrova::CurlProgramSetup curl;
    // Our lines carry their own CR LF; the runtime must not add another CR.
    _setmode(_fileno(stdout), _O_BINARY);
    if (!GetModuleHandleW(nullptr)) {
        kestrova::PrintLine(L"Fatal Error: GetModuleHandle failed\n");
        return 1;
    }
    bool sent = false;
    try {
        sent = kestrova::SendFaxMail();
    } catch (...) {
        // Nothing may end the run abnormally: the job service reads the outcome from the store.
        sent = false;
    }
    // Nothing to do when the store refuses it: the job service then sees no new outcome.
    kestrova::WriteSetting(kestrova::setting::kMailRes, sent ? L"1" : L"0");
    return 0;
}
