/* The text-layout export as a host reads it: the length first (NULL buffer), then a buffer of
 * length + 1. --text-layout records each new generation as one JSON line. */
#ifndef QUIBREL_HOST_TEXT_LAYOUT_H
#define QUIBREL_HOST_TEXT_LAYOUT_H

#include <stdint.h>
#include <stdio.h>

#include "host_loader.h"

typedef struct host_text_layout {
  tn_copy_text_layout_fn copy; /* NULL: the library has no such export */
  FILE* out;                   /* the --text-layout file, or NULL */
  uint64_t last_generation;    /* of the last line written (0: none yet) */
} host_text_layout;

/* Finds the export; opens `path` for the lines when it is not NULL. 0, or -1 with a message. */
int host_text_layout_open(host_text_layout* t, const host_plugin* plugin, const char* path);
/* After a tick: one line {"tick":N,"generation":G,"result":R,"layout":DOC|null} when the
 * generation differs from the last one written. 0, or -1 when the line cannot be written. */
int host_text_layout_record(host_text_layout* t, tn_plugin_handle* handle, long tick);
/* The export now into a file (the document, or nothing for no text); the export's result, or
 * -3 when the file cannot be written. */
int32_t host_text_layout_write(const host_text_layout* t, tn_plugin_handle* handle, const char* path);
/* 0, or -1 when the file could not be finished. */
int host_text_layout_close(host_text_layout* t);

#endif
