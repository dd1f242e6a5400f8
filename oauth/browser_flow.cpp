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

#include <algorithm>
#include <optional>
#include <vector>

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

// The listener of the loopback redirect, 127.0.0.1 only, on a port the system chooses, and the
// connections it took, served side by side: one that sends nothing cannot hold up the browser's.
// A connection gets 10 s for its request; beyond the most kept open at once, the oldest is closed.
class LoopbackListener {
public:
    struct Request {
        unique_socket connection;  // blocking again, for the answer
        std::string head;          // the request's head, up to the blank line (or 16 KB)
    };

    LoopbackListener() {
        if (!winsock_.Started()) return;
        ready_.reset(WSACreateEvent());
        socket_.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        if (!ready_ || !socket_) return;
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
            listen(socket_.get(), SOMAXCONN) != 0 ||
            getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            WSAEventSelect(socket_.get(), ready_.get(), FD_ACCEPT) != 0) {
            socket_.reset();
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    void Close() {
        pending_.clear();
        socket_.reset();
    }
    int Port() const { return port_; }

    // The next complete request from this machine, within ms; none when the time is over or the
    // person cancelled.
    std::optional<Request> Next(DWORD ms, const CancelSignal& cancel) {
        const ULONGLONG end = GetTickCount64() + ms;
        for (;;) {
            // Reset before looking, so that whatever arrives after the look wakes the wait below.
            WSAResetEvent(ready_.get());
            AcceptWaiting();
            if (std::optional<Request> request = ReadPending()) return request;
            const ULONGLONG now = GetTickCount64();
            if (now >= end || cancel.IsSet()) return std::nullopt;
            ULONGLONG until = end;
            for (const Pending& connection : pending_) until = std::min(until, connection.deadline);
            HANDLE handles[] = {ready_.get(), cancel.Event()};
            WaitForMultipleObjects(cancel.Event() ? 2 : 1, handles, FALSE,
                                   static_cast<DWORD>(until > now ? until - now : 0));
        }
    }

private:
    static constexpr size_t kMostConnections = 32;

    struct Pending {
        unique_socket socket;
        std::string head;
        ULONGLONG deadline = 0;
        ~Pending() { Wipe(head); }
        Pending(unique_socket s, ULONGLONG d) : socket(std::move(s)), deadline(d) {}
        Pending(Pending&&) = default;
        Pending& operator=(Pending&&) = default;
    };

    void AcceptWaiting() {
        for (;;) {
            sockaddr_in peer{};
            int size = sizeof peer;
            unique_socket connection(accept(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &size));
            if (!connection) return;  // none waiting
            if (peer.sin_family != AF_INET || (ntohl(peer.sin_addr.s_addr) >> 24) != 127) continue;
            if (WSAEventSelect(connection.get(), ready_.get(), FD_READ | FD_CLOSE) != 0) continue;
            if (pending_.size() >= kMostConnections) pending_.erase(pending_.begin());
            pending_.emplace_back(std::move(connection), GetTickCount64() + kRedirectRequestMs);
        }
    }

    // Reads what each connection has sent; hands on the first whose head is complete, and closes
    // those that ended or took too long.
    std::optional<Request> ReadPending() {
        const ULONGLONG now = GetTickCount64();
        for (auto it = pending_.begin(); it != pending_.end();) {
            bool ended = now >= it->deadline;
            char buffer[2048];
            while (!ended && it->head.size() < kMaxRedirectRequestBytes) {
                const int got = recv(it->socket.get(), buffer, sizeof buffer, 0);
                if (got > 0) {
                    it->head.append(buffer, static_cast<size_t>(got));
                    if (it->head.find("\r\n\r\n") != std::string::npos) break;
                } else {
                    ended = got == 0 || WSAGetLastError() != WSAEWOULDBLOCK;
                    break;
                }
            }
            if (it->head.find("\r\n\r\n") != std::string::npos || it->head.size() >= kMaxRedirectRequestBytes) {
                Request request{std::move(it->socket), std::move(it->head)};
                pending_.erase(it);
                WSAEventSelect(request.connection.get(), nullptr, 0);
                u_long nonBlocking = 0;
                ioctlsocket(request.connection.get(), FIONBIO, &nonBlocking);
                return request;
            }
            it = ended ? pending_.erase(it) : it + 1;
        }
        return std::nullopt;
    }

    WinsockSession winsock_;  // first in, last out
    unique_wsaevent ready_;
    unique_socket socket_;
    std::vector<Pending> pending_;
    int port_ = 0;
};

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

UserSignInResult RunBrowser(TransferSession& session, const UserSignInRequest& request, SignInObserver& observer, const CancelSignal& cancel,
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
                              "&code_challenge_method=S256" + request.authorizationOptions;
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
        std::optional<LoopbackListener::Request> arrived = listener.Next(static_cast<DWORD>(deadline - now), cancel);
        if (!arrived) continue;
        unique_socket connection = std::move(arrived->connection);
        WipedText head{std::move(arrived->head)};
        const RedirectAnswer answer =
            ReadRedirect(head.text.substr(0, head.text.find("\r\n")), state, Utf8FromWide(request.redirectIssuer));
        switch (answer.kind) {
        case RedirectAnswer::NotOurs:
            Answer(std::move(connection), 404, "Not found.");
            continue;
        case RedirectAnswer::WrongState:
            Answer(std::move(connection), 400,
                   "This answer does not belong to the sign-in Kestrova Fax is waiting for; it was ignored.");
            continue;
        case RedirectAnswer::WrongIssuer:
            Answer(std::move(connection), 400, "This answer does not come from the provider Kestrova Fax asked; it was refused.");
            return Failed(L"The browser's answer did not come from the provider asked (it named the issuer \"" +
                              Shown(answer.description, secrets) + L"\", not " + request.redirectIssuer +
                              L"); nothing was used.",
                          L"what to do: sign in again; if this repeats, another site is answering for the provider: check "
                          L"the browser's extensions and the provider's address");
        case RedirectAnswer::Error:
            Answer(std::move(connection), 200, "The sign-in was not finished. You can close this window.");
            return WithAdminConsent(request,
                                    Failed(L"The provider ended the sign-in: " +
                                               ProviderSaid(answer.error, answer.description, 200, secrets),
                                           kSignInAgainAndAccept),
                                    answer.error, answer.description);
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
    const TokenAnswer answer = RequestToken(session, ClientOf(request), grant.text);
    if (cancel.IsSet()) return Cancelled();
    if (!answer.answered) return NotReached(answer.problem, answer.transfer.CertificateRefused());
    UserSignInResult result = ReadSignInAnswer(session, request, answer, secrets);
    result.clientAuth = answer.learnedAuth;
    return result;
}

}  // namespace kestrova
