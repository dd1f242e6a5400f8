// Resource ids of KestrovaSettings beyond the frame's own (frame_resource.h).
#pragma once

#define IDD_KESTROVASETTINGS_DIALOG 102
// Its pages.
#define IDD_SETTINGS_SERVER_PAGE 104
#define IDD_SETTINGS_SIGNIN_PAGE 105
#define IDD_SETTINGS_FILES_PAGE 106
#define IDD_SETTINGS_PROXY_PAGE 107

#define IDC_PROVIDER 1000
#define IDC_TENANT 1001
#define IDC_SERVER 1002
#define IDC_PORT 1003
#define IDC_CONNECTION 1004
#define IDC_CAFILE 1005
#define IDC_SIGNIN 1006
#define IDC_USER 1007
#define IDC_PASSWORD 1008
#define IDC_PASSWORD_STATE 1009
#define IDC_PASSWORD_CLEAR 1010
#define IDC_TOKENURL 1011
#define IDC_CLIENTID 1012
#define IDC_SECRET 1013
#define IDC_SECRET_STATE 1014
#define IDC_SECRET_CLEAR 1015
#define IDC_SCOPE 1016
#define IDC_REFRESH 1017
#define IDC_REFRESH_STATE 1018
#define IDC_REFRESH_CLEAR 1019
#define IDC_SIGNIN_BUTTON 1020
#define IDC_SENDER 1021
#define IDC_CSV 1022
#define IDC_LOG 1023
#define IDC_TEST_TO 1024
#define IDC_SEND_TEST 1025
#define IDC_STOP_TEST 1026
#define IDC_TEST_RESULT 1027
#define IDC_APPLY 1028
// The labels of the fields that are greyed when the sign-in does not use them.
#define IDC_TENANT_LABEL 1030
#define IDC_USER_LABEL 1031
#define IDC_PASSWORD_LABEL 1032
#define IDC_TOKENURL_LABEL 1033
#define IDC_CLIENTID_LABEL 1034
#define IDC_SECRET_LABEL 1035
#define IDC_SCOPE_LABEL 1036
#define IDC_REFRESH_LABEL 1037
#define IDC_PAGES 1040
#define IDC_CAFILE_BROWSE 1041
#define IDC_CSV_BROWSE 1042
#define IDC_LOG_BROWSE 1043
#define IDC_MAIL_WAY 1044
// The labels of the mail server's fields, greyed when the mail goes through an API.
#define IDC_SERVER_LABEL 1045
#define IDC_PORT_LABEL 1046
#define IDC_CONNECTION_LABEL 1047
// The API's address (mail_api_url), greyed unless the mail goes through an API.
#define IDC_API_URL 1048
#define IDC_API_URL_LABEL 1049
// The proxy: the choice, its address (greyed unless "This proxy"), its sign-in (greyed for none).
#define IDC_PROXY 1060
#define IDC_PROXY_ADDRESS 1061
#define IDC_PROXY_USER 1062
#define IDC_PROXY_USER_LABEL 1063
#define IDC_PROXY_PASSWORD 1064
#define IDC_PROXY_PASSWORD_LABEL 1065
#define IDC_PROXY_PASSWORD_STATE 1066
#define IDC_PROXY_PASSWORD_CLEAR 1067
// What the system gives now, for "The system's proxy".
#define IDC_PROXY_SYSTEM_NOW 1068

// The sign-in as a user.
#define IDD_SIGNIN_DIALOG 103
#define IDC_SIGNIN_FLOW 1100
#define IDC_SIGNIN_ADDRESS 1101
#define IDC_SIGNIN_TOKEN 1102
#define IDC_SIGNIN_START 1103
#define IDC_SIGNIN_CODE 1104
#define IDC_SIGNIN_COPY 1105
#define IDC_SIGNIN_URL 1106
#define IDC_SIGNIN_OPEN 1107
#define IDC_SIGNIN_STATUS 1108
#define IDC_SIGNIN_ISSUER 1109
#define IDC_SIGNIN_LOOKUP 1110
#define IDC_SIGNIN_CODE_LABEL 1111
