#!/usr/bin/env bash
# The settings window from the keyboard alone, with real key presses through the X server. First
# the sign-in as a user, against the stand-in provider of smtp_with_server.sh: Ctrl+Tab to the
# "Sign-in" page, Alt+G and End choose "OAuth as a user", Tab reaches "Sign in..." beside it, Space
# opens it; in the sign-in window the issuer is typed and Enter looks it up, Alt+W and Down choose
# the device code, Enter starts. The device code sign-in then ends by itself and the store holds the
# issued refresh token; a second sign-in, with the address typed, is left with Esc while it polls,
# and the polling stops. Then, against the loopback mail server: Esc with a drop-down list open
# closes only the list; Esc after a change asks, and No keeps the window with what was typed; Apply
# (Alt+Y) stores and keeps the window, and Enter in "Test mail to" then sends the test mail and keeps
# the window; the proxy's choice, address, user and password are reached by their keys and stored; a greyed field's label has no access key;
# choosing "None" after "Password" offers to clear the password, and Y clears it; Ctrl+PgDn, Ctrl+PgUp and Ctrl+Shift+Tab
# switch pages with the focus, and a hidden page's access keys do nothing; Alt+H and Down choose
# "Microsoft Graph" to send through; another provider and way empty the stored API address. Last, a
# fresh installation's missing address book: OK offers to make it, and the first fax typed into the
# fax prompt saves its entry there and is sent.
# Each numbered part is a section of its own (tests/support/sections.sh), with a store of its own.
# usage: smtp_with_server.sh keyboard_test.sh BIN [only:SECTION,...|except:SECTION,...]
set -uo pipefail
. "$(dirname "$0")/../support/keyboard.sh" "$@"

port() { tr ';' '\n' <<<"$KESTROVA_SMTP_PORTS" | sed -n "s/^$1=//p"; }
token=https://localhost:$(port token)
polls="$KESTROVA_SMTP_DIR/polls.log"

# The stand-in provider's token address and client, with no sign-in chosen yet, in a fresh key.
store_provider() {
  fixture create || return 1
  local value
  for value in "server_address localhost" "port $(port oauth)" "SSL_starttls 1" "auth 0" \
               "sender $KESTROVA_SMTP_USER" "ssl_ca_file Z:${KESTROVA_SMTP_DIR//\//\\}\\ca.pem" \
               "oauth_token_url $token/token" "oauth_client_id $KESTROVA_OAUTH_CLIENT_ID" "oauth_scope mail"; do
    # shellcheck disable=SC2086
    fixture set ${value%% *} "${value#* }" || return 1
  done
}

# open_sign_in: the settings window on its "Sign-in" page, "OAuth as a user" chosen, and "Sign in...",
# the next stop after the choice, pressed.
open_sign_in() {
  start_dialog KestrovaSettings 'Kestrova Fax settings' || return 1
  press ctrl+Tab alt+g End Tab space
  local window
  window=$(wait_window 'Sign in as a user') || { fail "no sign-in window"; return 1; }
  keyboard_to "$window"
}

# The loopback server's STARTTLS listener with the password sign-in, in a fresh key.
store_loopback_server() {
  fixture create || return 1
  local value
  for value in "server_address localhost" "port $(port starttls)" "SSL_starttls 1" "auth 1" \
               "user $KESTROVA_SMTP_USER" "password $KESTROVA_SMTP_PASSWORD" "sender $KESTROVA_SMTP_USER" \
               "ssl_ca_file Z:${KESTROVA_SMTP_DIR//\//\\}\\ca.pem"; do
    # shellcheck disable=SC2086
    fixture set ${value%% *} "${value#* }" || return 1
  done
}
# answer_question KEY: the settings' question box is up; KEY answers it, and the keyboard goes back
# to the settings window.
answer_question() {
  local box
  box=$(wait_window KestrovaSettings) || { fail "no question"; return 1; }
  keyboard_to "$box"
  press "$1"
  expect_soon "the question closed" "" xdotool search --onlyvisible --name '^KestrovaSettings$'
  window=$(wait_window 'Kestrova Fax settings') && keyboard_to "$window"
}
settings_open() { [ -n "$(xdotool search --onlyvisible --name '^Kestrova Fax settings$' 2>/dev/null)" ] && echo open; }

# 1. Signed in from the keyboard.
if section sign_in; then
store_provider || { echo "cannot set up the settings key"; exit 1; }
open_sign_in || finish
typed "$token/oidc"
press Return
looked_up() { control_text 'Sign in as a user' 1108 | grep -q "^Found the provider's configuration" && echo yes; }
expect_soon "Enter in the issuer looks it up" yes looked_up
press alt+w Down Return
for _ in $(seq 120); do
  xdotool search --onlyvisible --name '^Sign in as a user$' >/dev/null 2>&1 || break
  sleep 0.5
done
expect_eq "the sign-in window closed by itself" "" "$(xdotool search --onlyvisible --name '^Sign in as a user$' 2>/dev/null)"
expect_eq "the issued refresh token is stored" "$(cat "$KESTROVA_SMTP_DIR/refresh_token" 2>/dev/null)" \
  "$(stored oauth_refresh_token | cut -d' ' -f4-)"
expect_eq "auth is 1" "auth REG_SZ 2 1" "$(stored auth)"
# Xvfb has no window manager to hand the keyboard back to the settings window.
window=$(wait_window 'Kestrova Fax settings') && keyboard_to "$window"
press Escape
ended || fail "Esc did not close the settings window"

# 2. Then Esc while it polls: the window closes and no poll follows.
: >"$polls"
open_sign_in || finish
press alt+w Down Tab
typed "$token/device/wait/devicecode"
press Return
expect_soon "the sign-in polls" "yes" bash -c "[ \$(wc -l <'$polls') -ge 2 ] && echo yes"
press Escape
expect_soon "Esc closed the sign-in window" "" xdotool search --onlyvisible --name '^Sign in as a user$'
# The stand-in is asked every second while the sign-in polls: a poll still under way when Esc came
# may land after it, and then the log stays as it is.
quiet=no
for _ in $(seq 10); do
  before=$(wc -l <"$polls")
  sleep 3
  [ "$(wc -l <"$polls")" = "$before" ] && { quiet=yes; break; }
done
expect_eq "no poll after Esc" yes "$quiet"
window=$(wait_window 'Kestrova Fax settings') && keyboard_to "$window"
press Escape
ended || fail "Esc did not close the settings window"

fi

# 3. Esc with the Connection list open closes the list only; Esc after the change asks; No keeps the
#    window and the typed Sender, which Enter (OK) then stores. Ctrl+Shift+Tab goes round from the
#    first page to the last ("Proxy") and back to "Mail and files", Ctrl+Tab on round to the first.
if section esc_and_no; then
store_loopback_server || { echo "cannot set up the settings key"; exit 1; }
start_dialog KestrovaSettings 'Kestrova Fax settings' || finish
press ctrl+shift+Tab ctrl+shift+Tab alt+n
typed boss@office.example
press ctrl+Tab ctrl+Tab alt+c alt+Down
expect_soon "Alt+Down opens the Connection list" 1 control_dropped 'Kestrova Fax settings' 1004
press Escape
expect_soon "Esc closes the list" 0 control_dropped 'Kestrova Fax settings' 1004
expect_eq "Esc with the list open keeps the window" open "$(settings_open)"
expect_eq "and asks nothing" "" "$(xdotool search --onlyvisible --name '^KestrovaSettings$' 2>/dev/null)"
press Escape
answer_question n
expect_eq "No keeps the window" open "$(settings_open)"
press Return
ended || fail "Enter did not store and close"
expect_eq "the Sender typed before Esc is stored" "sender REG_SZ 38 boss@office.example" "$(stored sender)"

fi

# 4. Apply, then send the test mail: Alt+Y stores the typed Sender and the window stays; Enter in
#    "Test mail to" sends the test mail from it (the server receives it) and the window stays; Esc
#    then closes without a question, since everything is stored.
if section apply_and_test_mail; then
store_loopback_server || fail "cannot set up the settings key"
rm -rf "$KESTROVA_SMTP_DIR/mail"
start_dialog KestrovaSettings 'Kestrova Fax settings' || finish
press ctrl+shift+Tab ctrl+shift+Tab alt+n
typed boss@office.example
press alt+y
expect_soon "Apply stores the Sender" "sender REG_SZ 38 boss@office.example" stored sender
expect_eq "the window stays after Apply" open "$(settings_open)"
press alt+m
typed office@kestrova.test
press Return
expect_soon "Enter in Test mail to sends the test mail" office@kestrova.test \
  bash -c "cat '$KESTROVA_SMTP_DIR/mail/1/rcpt_tos' 2>/dev/null"
expect_eq "from the applied Sender" boss@office.example "$(cat "$KESTROVA_SMTP_DIR/mail/1/mail_from" 2>/dev/null)"
expect_eq "the window stays" open "$(settings_open)"
press Escape
ended || fail "Esc after Apply did not close the settings window"

fi

# 4b. The proxy from the keyboard: Ctrl+Shift+Tab goes round to the page "Proxy", where Alt+X and End
#     choose "This proxy:", Tab reaches its address (greyed until then), Alt+U and Alt+W its user and
#     password; Alt+Y stores the three.
if section proxy; then
store_loopback_server || fail "cannot set up the settings key"
start_dialog KestrovaSettings 'Kestrova Fax settings' || finish
press ctrl+shift+Tab alt+x End Tab
typed http://127.0.0.1:3128
press alt+u
typed fax
press alt+w
typed Px-keyboard
press alt+y
expect_soon "Apply stores the proxy" "proxy REG_SZ 42 http://127.0.0.1:3128" stored proxy
expect_eq "and its user" "proxy_user REG_SZ 6 fax" "$(stored proxy_user)"
expect_eq "and its password" "proxy_password REG_SZ 22 Px-keyboard" "$(stored proxy_password)"
press Escape
ended || fail "Esc after Apply did not close the settings window"

fi

# 5. A greyed field's label gives its access key up: with "Password" chosen, Alt+E (Client secret)
#    leaves the focus in User, where the typing then goes; Enter stores it, the Sender as it was.
if section greyed_label; then
store_loopback_server || fail "cannot set up the settings key"
sender_before=$(stored sender)
start_dialog KestrovaSettings 'Kestrova Fax settings' || finish
press ctrl+Tab alt+u alt+e
typed boss@office.example
press Return
ended || fail "Enter did not store and close"
expect_eq "Alt+E of the greyed Client secret leaves the focus in User" "user REG_SZ 38 boss@office.example" \
  "$(stored user)"
expect_eq "and the Sender as it was" "$sender_before" "$(stored sender)"

fi

# 5b. A secret nothing uses any more: on the page Sign-in, Alt+G and Home choose "None"; the window
#     offers to clear the stored password, Y clears it, and Enter stores the sign-in without it.
if section cleared_password; then
store_loopback_server || fail "cannot set up the settings key"
start_dialog KestrovaSettings 'Kestrova Fax settings' || finish
press ctrl+Tab alt+g Home
answer_question y
press Return
ended || fail "Enter did not store and close"
expect_eq "the password is cleared" "password REG_SZ 0 " "$(stored password)"
expect_eq "and the sign-in is None" "auth REG_SZ 2 0" "$(stored auth)"

fi

# 6. Pages from the keyboard: on "Mail server", Alt+N (Sender, on a hidden page) leaves the focus in
#    Server, where the typing goes; Ctrl+PgDn twice reaches "Mail and files" with the focus, where
#    Alt+N is Sender; Ctrl+PgUp and Ctrl+Shift+Tab go back to "Mail server"; Enter stores both.
if section pages; then
store_loopback_server || fail "cannot set up the settings key"
start_dialog KestrovaSettings 'Kestrova Fax settings' || finish
press alt+s alt+n
typed mail.example.org
press ctrl+Next ctrl+Next alt+n
typed boss@office.example
press ctrl+Prior ctrl+shift+Tab Return
ended || fail "Enter did not store and close"
expect_eq "Alt+N of a hidden page leaves the focus in Server" "server_address REG_SZ 32 mail.example.org" \
  "$(stored server_address)"
expect_eq "Ctrl+PgDn twice reaches Sender with the focus" "sender REG_SZ 38 boss@office.example" "$(stored sender)"

fi

# 7. "Send through" from the keyboard: for Microsoft 365 with the app-only sign-in, Alt+H and Down
#    choose "Microsoft Graph"; Enter stores the way and the scope that follows it.
if section graph; then
store_loopback_server || fail "cannot set up the settings key"
for value in "server_address smtp.office365.com" "oauth_token_url $token/token" \
             "oauth_client_id $KESTROVA_OAUTH_CLIENT_ID" "oauth_scope https://outlook.office365.com/.default"; do
  # shellcheck disable=SC2086
  fixture set ${value%% *} "${value#* }"
done
start_dialog KestrovaSettings 'Kestrova Fax settings' || finish
press alt+h Down Return
ended || fail "Enter did not store and close"
expect_eq "Alt+H and Down choose Microsoft Graph" "mail_api REG_SZ 10 graph" "$(stored mail_api)"
expect_eq "the scope follows the way" "oauth_scope REG_SZ 72 https://graph.microsoft.com/.default" \
  "$(stored oauth_scope)"

fi

# 8. The API's address goes with the provider and the way: Google sending through the Gmail API at a
#    stored address; Alt+V and Up choose Microsoft 365, Alt+T takes its tenant, Alt+H and Down choose
#    Microsoft Graph, the Sign-in page takes the client ID (Alt+I) and a refresh token (Alt+F); Enter
#    stores the way with the API's address empty (Graph's own), not Google's.
if section api_address; then
store_loopback_server || fail "cannot set up the settings key"
for value in "server_address smtp.gmail.com" "mail_api gmail" "mail_api_url https://gmail.googleapis.com" \
             "oauth_token_url https://oauth2.googleapis.com/token" "oauth_client_id google-client" \
             "oauth_refresh_token 1//0e-google" "oauth_scope https://www.googleapis.com/auth/gmail.send"; do
  # shellcheck disable=SC2086
  fixture set ${value%% *} "${value#* }"
done
start_dialog KestrovaSettings 'Kestrova Fax settings' || finish
press alt+v Up alt+t
typed contoso.example
press alt+h Down ctrl+Tab alt+i
typed 6f1d2c3b-aaaa-4bbb-8ccc-0d1e2f3a4b5c
press alt+f
typed 1//0e-microsoft
press Return
ended || fail "Enter did not store and close"
expect_eq "Alt+H and Down choose Microsoft Graph" "mail_api REG_SZ 10 graph" "$(stored mail_api)"
expect_eq "Google's API address is emptied with its provider" "mail_api_url REG_SZ 0 " "$(stored mail_api_url)"
expect_eq "the token address is Microsoft's" \
  "oauth_token_url REG_SZ 134 https://login.microsoftonline.com/contoso.example/oauth2/v2.0/token" \
  "$(stored oauth_token_url)"

fi

# 9. A fresh installation whose address book nobody made yet: Enter (OK) asks to make it, Enter
#    (Yes, the default) makes the folder and an empty book; then a fax job typed into the fax prompt with "Save to
#    Address Book" ticked (Space) saves its entry into that book, and the job's mail is sent.
if section fresh_installation; then
store_loopback_server || fail "cannot set up the settings key"
rm -rf "$WINEPREFIX/drive_c/fresh"
mkdir -p "$WINEPREFIX/drive_c/kfax/print"
printf '%%PDF-1.4\n%%%%EOF\n' >"$WINEPREFIX/drive_c/kfax/print/job.pdf"
for value in 'csv C:\fresh\books\addressbook.csv' 'installation_dir C:\kfax' 'email_pdf 1' 'pdf_name job' \
             'email_tiff 0' 'log C:\kfax\mail.log'; do
  # shellcheck disable=SC2086
  fixture set ${value%% *} "${value#* }"
done
start_dialog KestrovaSettings 'Kestrova Fax settings' || finish
press Return
box=$(wait_window KestrovaSettings) && keyboard_to "$box" && press Return
ended || fail "Enter (Yes) did not store and close"
book="$WINEPREFIX/drive_c/fresh/books/addressbook.csv"
expect_eq "Yes makes an empty address book" "0" "$(stat -c %s "$book" 2>/dev/null)"
start_dialog KestrovaPopupDlg 'Kestrova Fax' || finish
press Tab Tab Tab
typed 'Jane Roe'
press Tab
typed '49301234567'
press Tab space Return
ended || fail "the fax prompt did not close after Enter"
expect_eq "the entry is saved into the new book" "$(printf 'Jane Roe,49301234567\r\n' | od -c)" "$(od -c <"$book")"
next_mail=$(($(ls "$KESTROVA_SMTP_DIR/mail" 2>/dev/null | wc -l) + 1))
wine_run KestrovaSendEmail >/dev/null 2>&1
expect_eq "the job is sent" "mail_res REG_SZ 2 1" "$(stored mail_res)"
expect_eq "to the number typed" "49301234567@fax.kestrova.net" \
  "$(cat "$KESTROVA_SMTP_DIR/mail/$next_mail/rcpt_tos" 2>/dev/null)"
fi

fixture delete
finish
