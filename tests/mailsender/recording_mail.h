// A mail layer that only writes down what it is asked, in one trace with the settings reads, so a
// test sees which values the job reads, which operations it calls, with which values, in which order.
#pragma once

#include "mail.h"
#include "mail_log.h"
#include "settings.h"

#include <string>
#include <vector>

namespace kestrova::test {

struct Trace {
    std::vector<std::wstring> lines;
    bool Has(const std::wstring& line) const {
        for (const auto& l : lines) {
            if (l == line) return true;
        }
        return false;
    }
    size_t Count(const std::wstring& prefix) const {
        size_t n = 0;
        for (const auto& l : lines) n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
};

// Reads the real settings store and notes each read as "read NAME".
inline SettingReader RecordingReader(Trace& trace) {
    return [&trace](const wchar_t* name) {
        trace.lines.push_back(std::wstring(L"read ") + name);
        return ReadSetting(name);
    };
}

class RecordingMail : public IMail {
public:
    explicit RecordingMail(Trace& trace) : trace_(trace) {}

    long sendResult = 0;
    std::wstring description;
    std::wstring failingOperation;  // this operation answers E_FAIL

    HRESULT SetSenderAddress(const std::wstring& a) override { return Note(L"SetSenderAddress", a); }
    HRESULT AddRecipient(const std::wstring& a, long kind, long* result) override {
        *result = 0;
        return Note(L"AddRecipient", a + L"," + std::to_wstring(kind));
    }
    HRESULT SetSubject(const std::wstring& s) override { return Note(L"SetSubject", s); }
    HRESULT SetBodyText(const std::wstring& t) override { return Note(L"SetBodyText", t); }
    HRESULT AddAttachment(const std::wstring& p, long* result) override {
        *result = 0;
        return Note(L"AddAttachment", p);
    }
    HRESULT SetServerAddress(const std::wstring& s) override { return Note(L"SetServerAddress", s); }
    HRESULT SetServerPort(long p) override { return Note(L"SetServerPort", std::to_wstring(p)); }
    HRESULT Prepare(long* result) override {
        *result = 0;
        return Note(L"Prepare", L"");
    }
    HRESULT SetStartTls(long m) override { return Note(L"SetStartTls", std::to_wstring(m)); }
    HRESULT SetUserName(const std::wstring& u) override { return Note(L"SetUserName", u); }
    HRESULT SetPassword(const std::wstring& p) override { return Note(L"SetPassword", p); }
    HRESULT Send(long* result) override {
        *result = sendResult;
        return Note(L"Send", L"");
    }
    HRESULT GetErrorDescription(std::wstring* d) override {
        *d = description;
        return Note(L"GetErrorDescription", L"");
    }

private:
    HRESULT Note(const std::wstring& operation, const std::wstring& argument) {
        trace_.lines.push_back(operation + L"(" + argument + L")");
        return operation == failingOperation ? E_FAIL : S_OK;
    }
    Trace& trace_;
};

}  // namespace kestrova::test
