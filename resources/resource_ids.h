/* Ids of the stub's dialogs, their controls, its icons and cursor: one list for
   the resource script and the front end. */
#pragma once

#define IDD_FILE_EXISTS 101
#define IDI_SMALL 102
#define IDC_LINK_CURSOR 103
#define IDD_MAIN 105
#define IDI_LOGO 113

/* The main dialog's controls. */
#define IDC_STATUS 1009
#define IDC_LOGO 1010
#define IDC_DIRECTORY_LABEL 1011
#define IDC_DIRECTORY 1012
#define IDC_MAIN_BUTTON 1013

/* The File Exists dialog's controls. */
#define IDC_REPLACE 1001
#define IDC_SKIP 1002
#define IDC_RENAME 1003
#define IDC_STOP_ASKING 1004
#define IDC_MESSAGE 1006
