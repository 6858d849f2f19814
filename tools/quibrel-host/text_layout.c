/*
 * Fetches the plug-in's text layout through an optional export and writes it to files. Opening
 * looks the export up once; recording after a tick and writing on demand both go through
 * copy_layout, which hands over an allocated document that they free. Open must come first, as it
 * clears the struct, and close ends the recording.
 */
#include "text_layout.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

int host_text_layout_open(host_text_layout* t, const host_plugin* plugin, const char* path) {
  memset(t, 0, sizeof *t);
  void* sym = dlsym(plugin->library, TN_TEXT_LAYOUT_ENTRY);
  /* Copied bytewise because ISO C defines no conversion from an object pointer to a function
     pointer. */
  memcpy(&t->copy, &sym, sizeof t->copy);
  if (!path) return 0;
  if (!t->copy) {
    fprintf(stderr, "quibrel-host: the library has no %s\n", TN_TEXT_LAYOUT_ENTRY);
    return -1;
  }
  if (!(t->out = fopen(path, "w"))) {
    fprintf(stderr, "quibrel-host: cannot write %s\n", path);
    return -1;
  }
  return 0;
}

/* The export with a buffer of the length it asks for; *doc is malloc'ed (NULL for no text). */
static int32_t copy_layout(const host_text_layout* t, tn_plugin_handle* handle, uint64_t* generation, char** doc) {
  *doc = NULL;
  const int32_t need = t->copy(handle, generation, NULL, 0);
  if (need <= 0) return need;
  char* buf = malloc((size_t)need + 1);
  if (!buf) return -1;
  const int32_t r = t->copy(handle, generation, buf, (size_t)need + 1);
  if (r <= 0) {
    free(buf);
    return r;
  }
  *doc = buf;
  return r;
}

int host_text_layout_record(host_text_layout* t, tn_plugin_handle* handle, long tick) {
  if (!t->out || !t->copy) return 0;
  uint64_t generation = 0;
  char* doc = NULL;
  const int32_t r = copy_layout(t, handle, &generation, &doc);
  int rc = 0;
  /* A result of -1 leaves last_generation alone, so a later tick can still record that generation.
     Generation 0 equals the initial value and gives no line. */
  if (r != -1 && generation != t->last_generation) {
    t->last_generation = generation;
    if (fprintf(t->out, "{\"tick\":%ld,\"generation\":%llu,\"result\":%d,\"layout\":%s}\n", tick,
                (unsigned long long)generation, (int)r, doc ? doc : "null") < 0)
      rc = -1;
  }
  free(doc);
  return rc;
}

int32_t host_text_layout_write(const host_text_layout* t, tn_plugin_handle* handle, const char* path) {
  if (!t->copy) return -1;
  uint64_t generation = 0;
  char* doc = NULL;
  const int32_t r = copy_layout(t, handle, &generation, &doc);
  FILE* f = fopen(path, "w");
  const int ok = f && (!doc || fputs(doc, f) >= 0);
  free(doc);
  /* fclose runs even after a failed fputs, so the file is not left open; its own result matters
     because buffered bytes may only be written then. */
  if (!f || fclose(f) != 0 || !ok) return -3;
  return r;
}

int host_text_layout_close(host_text_layout* t) {
  int rc = 0;
  if (t->out && fclose(t->out) != 0) rc = -1;
  t->out = NULL;
  return rc;
}
