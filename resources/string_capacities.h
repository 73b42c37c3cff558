/* The room the stub gives each string it shows, counting the terminating
   zero: UTF-16 units for the strings it reads with LoadStringW, UTF-8 bytes
   for those it reads through platform::loadString. The stub's buffers and
   morla-pack's check of a translation both take their sizes from here. */
#pragma once

/* UTF-16 units. */
#define MORLA_BUTTON_LABEL_CAPACITY 25      /* File Exists' buttons */
#define MORLA_FILE_EXISTS_LEAD_CAPACITY 40  /* the text before the path */
#define MORLA_FILTER_PART_CAPACITY 16       /* the Save As filter's name */
#define MORLA_DIALOG_TITLE_CAPACITY 30      /* the Save As title */
#define MORLA_MAIN_BUTTON_CAPACITY 20       /* OK, Cancel, Continue */
#define MORLA_FIELD_LABEL_CAPACITY 30       /* the password label */
#define MORLA_HELP_CAPACITY 1024            /* the /? box */

/* UTF-8 bytes. */
#define MORLA_CAPTION_CAPACITY 40            /* message box captions */
#define MORLA_LINE_LEAD_CAPACITY 64          /* before a file name or a figure */
#define MORLA_MESSAGE_CAPACITY 264           /* the status line and messages */
#define MORLA_QUESTION_LEAD_CAPACITY 120     /* before the runtime's name */
#define MORLA_QUESTION_END_CAPACITY 200      /* after it */
#define MORLA_PATTERN_CAPACITY 400           /* a text with placeholders */
#define MORLA_NAME_CAPACITY 80               /* stands in for a name */
#define MORLA_CREATE_FAILED_CAPACITY 100     /* before a path, in the status line */
