// The mail layer the mail job talks to: one mail with its server settings, composed by a series of
// operations and then sent. The job knows only this interface; the libcurl implementation
// (smtp_mail.h) and the tests' recording one stand behind it.
//
// Every operation returns a status (S_OK, or a failure such as E_OUTOFMEMORY); the job treats a
// failed status as a failed send. Results that are numbers come back through an out parameter.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace kestrova {

class IMail {
public:
    virtual ~IMail() = default;

    virtual HRESULT SetSenderAddress(const std::wstring& address) = 0;
    // kind 0 is the one kind the mail has: a "To" recipient. Result 0: taken; otherwise refused.
    virtual HRESULT AddRecipient(const std::wstring& address, long kind, long* result) = 0;
    virtual HRESULT SetSubject(const std::wstring& subject) = 0;
    virtual HRESULT SetBodyText(const std::wstring& text) = 0;
    // Result 0: the file can be read and goes with the mail; otherwise the system's error code and
    // the mail goes without it.
    virtual HRESULT AddAttachment(const std::wstring& path, long* result) = 0;
    virtual HRESULT SetServerAddress(const std::wstring& server) = 0;
    // 0 means the default port of the connection kind: 25, or 465 for TLS from the first byte.
    virtual HRESULT SetServerPort(long port) = 0;
    // Readies the network and TLS engine before the connection settings are made. Result 0 when
    // ready; otherwise the engine's error code, and the send reports the failure.
    virtual HRESULT Prepare(long* result) = 0;
    // 0: plain SMTP. 1: TLS required through STARTTLS. 2: TLS from the first byte (SMTPS).
    virtual HRESULT SetStartTls(long mode) = 0;
    virtual HRESULT SetUserName(const std::wstring& user) = 0;
    virtual HRESULT SetPassword(const std::wstring& password) = 0;
    // Result 0: the server accepted the mail; anything else: it was not sent.
    virtual HRESULT Send(long* result) = 0;
    // What went wrong last: the server's reply when there is one, otherwise the engine's text.
    // Never holds the password.
    virtual HRESULT GetErrorDescription(std::wstring* description) = 0;
};

}  // namespace kestrova
