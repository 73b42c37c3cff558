/* Ids of the stub's string resources that the code loads by name. */
#pragma once

/* Zero must stay unused as an id: FrontEnd::launchRefusal holds a string id and takes 0 to mean
   that nothing was refused. */
#define IDS_REPLACE 2
#define IDS_REPLACE_ALL 3
#define IDS_SKIP 4
#define IDS_SKIP_ALL 5
#define IDS_FILE_EXISTS 6
#define IDS_ALL_FILES 7
#define IDS_NEW_NAME 8
#define IDS_ALL_FILES_PATTERN 9
#define IDS_OK 10
#define IDS_CANCEL 11
#define IDS_WEB_HOST 12
#define IDS_HEADING 13
#define IDS_INFLATING 14
#define IDS_CORRUPTED 16
#define IDS_RUNTIME_CONTINUE 18
#define IDS_CANCELLED 19
#define IDS_INCORRECT_PASSWORD 20
#define IDS_PASSWORD_PROMPT 21
#define IDS_NO_DIRECTORY 22
#define IDS_CONTINUE 23
#define IDS_RESUME_PROMPT 24
#define IDS_RUNONCE_KEY 25
#define IDS_RUNONCE_VALUE 26
/* The numbers have gaps, here from 26 to 32, so the list cannot be walked as one continuous range. */
#define IDS_WRITE_FAILED 32
#define IDS_ERROR 33
#define IDS_PASSWORD_LABEL 40
#define IDS_SETUP_NOT_STARTED 45
