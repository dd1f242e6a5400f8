// The authorization code grant through the system browser (RFC 8252) with PKCE (RFC 7636): a
// listener on 127.0.0.1 takes the browser's one redirect, and the code goes to the token address
// with the verifier.
// winsock2.h before anything that brings in windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "signin_flow.h"

#include "base64.h"
#include "random_bytes.h"
#include "socket_handles.h"
#include "text.h"
#include "wiped_text.h"

namespace kestrova {

namespace {

// A request to the listener is a browser's GET of a few hundred bytes; it gets this long to arrive.
constexpr size_t kMaxRedirectRequestBytes = 16 * 1024;
constexpr DWORD kRedirectRequestMs = 10000;

// Fresh random bytes from the system, base64url: the PKCE verifier and the state.
std::string RandomText(size_t bytes) {
    WipedText random{RandomBytes(bytes)};
    return Base64Url(random.text);
}

enum class Wait { Ready, TimedOut, Cancelled };

// Waits until one of the socket's network events (FD_ACCEPT, FD_READ...) is pending, the time is
// over, or the person cancels; the socket is blocking again afterwards.
Wait WaitForSocket(SOCKET socket, long events, DWORD ms, const CancelSignal& cancel) {
    if (cancel.IsSet()) return Wait::Cancelled;
    unique_wsaevent ready(WSACreateEvent());
    if (!ready || WSAEventSelect(socket, ready.get(), events) != 0) return Wait::TimedOut;
    HANDLE handles[] = {ready.get(), cancel.Event()};
    const DWORD count = cancel.Event() ? 2 : 1;
    const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, ms);
    WSAEventSelect(socket, nullptr, 0);
    u_long nonBlocking = 0;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
    if (cancel.IsSet()) return Wait::Cancelled;
    return woke == WAIT_OBJECT_0 ? Wait::Ready : Wait::TimedOut;
}

// The listener of the loopback redirect: 127.0.0.1 only, on a port the system chooses.
class LoopbackListener {
public:
    LoopbackListener() {
        if (!winsock_.Started()) return;
        socket_.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        if (!socket_) return;
        // Nobody else may take the port over while we listen on it.
        BOOL exclusive = TRUE;
        setsockopt(socket_.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        int size = sizeof address;
        if (bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(socket_.get(), 8) != 0 ||
            getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            socket_.reset();
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    void Close() { socket_.reset(); }
    int Port() const { return port_; }

    // The next connection from this machine, within ms; none when none came in time.
    unique_socket Accept(DWORD ms, const CancelSignal& cancel) {
        if (WaitForSocket(socket_.get(), FD_ACCEPT, ms, cancel) != Wait::Ready) return {};
        sockaddr_in peer{};
        int size = sizeof peer;
        unique_socket connection(accept(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &size));
        if (!connection || peer.sin_family != AF_INET || (ntohl(peer.sin_addr.s_addr) >> 24) != 127) return {};
        return connection;
    }

private:
    WinsockSession winsock_;  // first in, last out
    unique_socket socket_;
    int port_ = 0;
};

// Reads a request's head (up to the blank line) within the time limit, or until cancelled.
std::string ReadRequestHead(SOCKET connection, const CancelSignal& cancel) {
    std::string head;
    const ULONGLONG end = GetTickCount64() + kRedirectRequestMs;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRedirectRequestBytes) {
        const ULONGLONG now = GetTickCount64();
        if (now >= end) break;
        if (WaitForSocket(connection, FD_READ | FD_CLOSE, static_cast<DWORD>(end - now), cancel) != Wait::Ready) break;
        char buffer[2048];
        const int got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
    }
    return head;
}

// Answers the browser with a short page and ends the connection.
void Answer(unique_socket connection, int status, const std::string& text) {
    const char* reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Not Found";
    const std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Kestrova Fax</title></head>"
                             "<body><p>" + text + "</p></body></html>";
    const std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                              "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                              std::to_string(page.size()) +
                              "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page;
    send(connection.get(), reply.data(), static_cast<int>(reply.size()), 0);
    shutdown(connection.get(), SD_SEND);
}

}  // namespace

UserSignInResult RunBrowser(const UserSignInRequest& request, SignInObserver& observer, const CancelSignal& cancel,
                            AttemptSecrets& secrets) {
    LoopbackListener listener;
    if (listener.Port() == 0) {
        return Failed(L"No port on this computer could be opened for the browser's answer (error " +
                          std::to_wstring(WSAGetLastError()) + L").",
                      L"what to do: check that no security software blocks programs from listening on 127.0.0.1");
    }
    WipedText verifier{RandomText(32)};
    secrets.Add(verifier.text);
    const std::string state = RandomText(16);
    const std::wstring redirect = L"http://127.0.0.1:" + std::to_wstring(listener.Port()) + L"/";
    const std::string query = "response_type=code" + FormField("client_id", request.clientId) +
                              FormField("redirect_uri", redirect) + FormField("scope", ScopeAskedFor(request)) +
                              FormField("state", WideFromUtf8(state)) +
                              FormField("code_challenge", WideFromUtf8(CodeChallengeS256(verifier.text))) +
                              "&code_challenge_method=S256&access_type=offline&prompt=consent";
    const std::wstring address =
        request.signInUrl + (request.signInUrl.find(L'?') == std::wstring::npos ? L"?" : L"&") + WideFromUtf8(query);
    observer.Waiting(L"Opening the browser...");
    if (!observer.OpenBrowser(address)) {
        return Failed(L"The browser could not be opened (error " + std::to_wstring(GetLastError()) + L").",
                      L"what to do: make sure a web browser is installed and opens https addresses");
    }
    observer.Waiting(L"Waiting for the sign-in in the browser (up to " + std::to_wstring(kBrowserWaitSeconds / 60) +
                     L" minutes)...");
    const ULONGLONG deadline = GetTickCount64() + kBrowserWaitSeconds * 1000ULL;
    WipedText code;
    for (;;) {
        if (cancel.IsSet()) return Cancelled();
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            return Failed(L"The browser did not come back from the sign-in within " +
                              std::to_wstring(kBrowserWaitSeconds / 60) + L" minutes.",
                          L"what to do: press \"Sign in...\" again and finish the sign-in in the browser that opens");
        }
        unique_socket connection = listener.Accept(static_cast<DWORD>(deadline - now), cancel);
        if (!connection) continue;
        WipedText head{ReadRequestHead(connection.get(), cancel)};
        const RedirectAnswer answer = ReadRedirect(head.text.substr(0, head.text.find("\r\n")), state);
        switch (answer.kind) {
        case RedirectAnswer::NotOurs:
            Answer(std::move(connection), 404, "Not found.");
            continue;
        case RedirectAnswer::WrongState:
            Answer(std::move(connection), 400,
                   "This answer does not belong to the sign-in Kestrova Fax is waiting for; it was ignored.");
            continue;
        case RedirectAnswer::Error:
            Answer(std::move(connection), 200, "The sign-in was not finished. You can close this window.");
            return Failed(L"The provider ended the sign-in: " +
                              ProviderSaid(answer.error, answer.description, 200, secrets),
                          kSignInAgainAndAccept);
        case RedirectAnswer::Code:
            Answer(std::move(connection), 200, "Kestrova Fax has the sign-in. You can close this window.");
            code.text = answer.code;
            break;
        }
        break;
    }
    listener.Close();
    secrets.Add(code.text);
    observer.Waiting(L"Getting the refresh token from the token address (up to " + std::to_wstring(kTokenTimeoutSeconds) +
                     L" s)...");
    const WipedText grant{"grant_type=authorization_code" + FormField("code", WideFromUtf8(code.text)) +
                          FormField("redirect_uri", redirect) + FormField("code_verifier", WideFromUtf8(verifier.text))};
    const TokenAnswer answer = RequestToken(ClientOf(request), grant.text, &cancel);
    if (cancel.IsSet()) return Cancelled();
    if (!answer.answered) return NotReached(answer.problem, answer.certificateNotVerified);
    return ReadSignInAnswer(answer, secrets);
}

}  // namespace kestrova
