#!/usr/bin/env bash
# The rules that keep the folders apart, checked on the sources:
# - KestrovaSettings includes nothing of the mail sender's folder but its public interface, mail.h;
# - nothing outside oauth/ reads a token endpoint's answer or puts a client secret in a request, and
#   JSON is read only there and in the mail APIs' one reader of their answers (mailsender/api_answer.cpp),
#   both through the one field reader below them (common/json_field.h);
# - no product code closes a handle by hand: every handle has an owner (handles.h, socket_handles.h,
#   curl_handles.h). The spooler's port monitor is closed on purpose, for the close's own answer;
# - the rules every connection keeps (the protocol pin, redirects, the time to connect and without
#   progress, the certificate checks, the proxy, the watch that stops a transfer) are set in one place, the
#   transfer (transfer/), and it alone runs a request: no libcurl handle is made, set or performed
#   anywhere else (curl_easy_*);
# - the transfer uses common/ alone (its owners, text conversions and the stop signal);
# - the settings window learns what went wrong from the outcome's facts (whose failure, what ended the
#   connection), never by searching the mail layer's or libcurl's sentences for their words (it words
#   the facts itself);
# - the stored refresh token has one source, oauth/token_source.*: no file outside oauth/ takes its
#   locks or writes oauth_refresh_token but through it, and no writer outside oauth/ stores a value
#   named at run time (which could be that one) but through the token source's writer.
set -u
root=$1
failed=0
fail() { echo "$*"; failed=1; }
product=(common faxprompt mailsender retryprompt installer uninstaller settingstool oauth secrets transfer package)

mail_headers=$(cd "$root/mailsender" && ls ./*.h | sed 's|^\./||' | grep -vx 'mail.h')
for header in $mail_headers; do
  grep -n "#include \"$header\"" "$root"/settingstool/*.{h,cpp} && fail "settingstool/ includes mailsender/$header"
done

for dir in "${product[@]}"; do
  [ "$dir" = oauth ] && continue
  grep -n '"client_secret"\|"access_token"\|"refresh_token"' "$root/$dir"/*.{h,cpp} 2>/dev/null &&
    fail "$dir/ reads a token answer or adds a client secret: that is oauth/'s"
  grep -n 'nlohmann' "$root/$dir"/*.{h,cpp} 2>/dev/null |
    grep -v '^[^:]*/mailsender/api_answer\.cpp:\|^[^:]*/common/json_field\.h:' &&
    fail "$dir/ reads JSON: that is oauth/'s, or the mail APIs' answers' in mailsender/api_answer.cpp"
done

rules='CURLOPT_XFERINFO\|CURLOPT_NOPROGRESS\|CURLOPT_PROTOCOLS\|CURLOPT_FOLLOWLOCATION\|CURLOPT_CONNECTTIMEOUT\|CURLOPT_LOW_SPEED\|CURLOPT_SSL_VERIFY\|CURLOPT_CAINFO\|CURLOPT_SSL_OPTIONS\|CURLOPT_PROXY\|CURLOPT_NOPROXY\|CURLOPT_HTTPPROXYTUNNEL'
for dir in "${product[@]}"; do
  [ "$dir" = transfer ] && continue
  grep -n "$rules" "$root/$dir"/*.{h,cpp} 2>/dev/null && fail "$dir/ sets a rule of every connection: that is transfer/'s"
done
for dir in "${product[@]}"; do
  [ "$dir" = transfer ] && continue
  grep -n 'curl_easy_\|CURLOPT_' "$root/$dir"/*.{h,cpp} 2>/dev/null && fail "$dir/ runs a request of its own: that is transfer/'s"
done
grep -n '#include "' "$root"/transfer/*.{h,cpp} |
  grep -v '"transfer.h"\|"transfer_failure.h"\|"proxy.h"\|"curl_handles.h"\|"handles.h"\|"text.h"\|"background_task.h"\|"wiped_text.h"' &&
  fail "transfer/ includes more than common/'s owners (of handles and of secrets), text conversions and stop signal"

engine_words='schannel\|SEC_E_\|CERT_TRUST\|CERT_E_\|CRYPT_E_\|could not be reached\|could not be verified\|failed to match\|did not answer in time'
grep -n "$engine_words" "$root"/settingstool/*.{h,cpp} | grep -v '^[^:]*:[0-9]*: *//' |
  grep 'find(\|compare(\|==\|Contains(\|replace(' &&
  fail "settingstool/ searches the mail layer's words: the outcome carries the facts"
grep -n 'AdviceFor(\|InWindowWords' "$root"/settingstool/*.{h,cpp} &&
  fail "settingstool/ words a failure from the mail layer's sentences: the window words the facts (failure_words.cpp)"

closes='CloseHandle(\|closesocket(\|RegCloseKey(\|FindClose(\|ClosePrinter(\|LocalFree(\|GlobalFree(\|WSACleanup(\|WSACloseEvent(\|BCryptDestroyHash(\|BCryptCloseAlgorithmProvider(\|curl_easy_cleanup(\|curl_slist_free_all(\|curl_mime_free(\|CoUninitialize(\|UnmapViewOfFile('
for dir in "${product[@]}"; do
  grep -n "$closes" "$root/$dir"/*.{h,cpp} 2>/dev/null |
    grep -v '^[^:]*/\(handles\|socket_handles\|curl_handles\)\.h:' |
    grep -v 'common/spooler.cpp:.*ClosePrinter(monitor.release())' && fail "$dir/ closes a handle by hand"
done

for dir in "${product[@]}"; do
  [ "$dir" = oauth ] && continue
  grep -n 'RefreshLock\|KestrovaFaxOAuth\|CreateMutex\|OpenMutex' "$root/$dir"/*.{h,cpp} 2>/dev/null &&
    fail "$dir/ takes a lock of the refresh token: that is oauth/token_source's"
  grep -n 'kOAuthRefreshToken\|oauth_refresh_token' "$root/$dir"/*.{h,cpp} 2>/dev/null |
    grep -i 'write\|store(' && fail "$dir/ writes oauth_refresh_token: only through oauth/token_source"
  grep -n 'WriteSetting(' "$root/$dir"/*.{h,cpp} 2>/dev/null |
    grep -v 'WriteSetting(\(kestrova::\)\?\(setting::\)\?k[A-Z][A-Za-z0-9]*,' |
    grep -v '^[^:]*/common/settings\.\(h\|cpp\):' |
    grep -v 'ThroughTokenSource(WriteSetting)' &&
    fail "$dir/ stores a value named at run time: through ThroughTokenSource (oauth/token_source.h)"
  grep -n 'SettingWriter [A-Za-z_]* *= *&\?\(kestrova::\)\?WriteSetting;' "$root/$dir"/*.{h,cpp} 2>/dev/null &&
    fail "$dir/ stores a value named at run time: through ThroughTokenSource (oauth/token_source.h)"
done

[ "$failed" = 0 ] && echo "the folders keep to their rules"
exit $failed
