/* quibrel-host run --script: a timeline of host actions, one per line, "<tick> <action> <arguments>".
 * Blank lines and lines starting with "#" are ignored. The actions of tick t run in file order
 * before that tick's slot 4 call; tick 0 is before the first tick. */
#ifndef QUIBREL_HOST_SCRIPT_H
#define QUIBREL_HOST_SCRIPT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "tn_plugin_host.h"

typedef enum host_action_kind {
  HOST_ACTION_INPUT,              /* input, touch, key: one event for slot 14 */
  HOST_ACTION_CLICK,              /* a press and a release for slot 14 */
  HOST_ACTION_COMMAND,            /* slot 17 */
  HOST_ACTION_LIFECYCLE,          /* slot 5 */
  HOST_ACTION_FRAME_RATE,         /* slot 18 */
  HOST_ACTION_TEXT,               /* slot 15 */
  HOST_ACTION_RESET_INPUT,        /* slot 16 */
  HOST_ACTION_TRANSLATION_MODE,   /* slot 20 */
  HOST_ACTION_SUBMIT_TRANSLATION, /* slot 22 */
  HOST_ACTION_COPY_TRANSLATION,   /* slot 21 */
  HOST_ACTION_TAKE_REQUEST,       /* slot 23 */
  HOST_ACTION_SAVE_SYSTEM,        /* slot 6 */
  HOST_ACTION_STOP,               /* slot 7 */
  HOST_ACTION_DIAGNOSTICS,        /* slot 25 */
  HOST_ACTION_SETTING,            /* slot 28 */
  HOST_ACTION_TEXT_LAYOUT         /* the text-layout export */
} host_action_kind;

typedef struct host_action {
  long tick;
  host_action_kind kind;
  const char* name;    /* the action's word, as the actions log names it */
  tn_input_event event; /* input, touch, key, click (the press; the release differs in its action) */
  int32_t a, b;        /* command code and value; life-cycle event; frame rate; mode enabled and mode */
  float scale;         /* frame-rate */
  uint64_t token;      /* translation-mode */
  char* text;          /* text: the bytes, NUL-terminated; submit-translation: the file's bytes;
                        * copy-translation, take-request, diagnostics, text-layout: the output path;
                        * setting: the value ("" when none is given) */
  char* key;           /* setting: the key */
} host_action;

typedef struct host_script {
  host_action* actions; /* ordered by tick, file order within a tick */
  size_t count;
} host_script;

/* Reads and checks the whole file. On a bad line it prints "FILE:LINE: why" to stderr and
 * returns -1; the script then holds nothing. */
int host_script_load(const char* path, host_script* out);
void host_script_free(host_script* script);

/* The whole file, NUL-terminated, its size in *length (unless NULL); NULL when it cannot be read
 * or holds more than `limit` bytes. */
char* host_read_file(const char* path, size_t limit, size_t* length);

/* Writes `len` bytes as a JSON string, quotes included; control characters are escaped and
 * invalid UTF-8 becomes U+FFFD. */
void host_write_json_string(FILE* f, const char* text, size_t len);

#endif
