/* quibrel-host: a headless host for the quibrel plug-in. It loads the library through its C
 * exports only, exactly like the Android host does.
 *
 *   quibrel-host [--lib PATH] probe GAME_DIR [--out FILE]
 *   quibrel-host [--lib PATH] describe-save FILE [--out FILE] [--thumb-png FILE]
 *   quibrel-host [--lib PATH] run --game DIR --save DIR [...]   (see run.c)
 *
 * Exit codes: 0 done; 1 a slot failed (its last error goes to stderr) or the folder is not a
 * game; 2 usage; 3 the library, its export or its descriptor is unusable. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_loader.h"
#include "run.h"
#include "script.h"

#ifndef QUIBREL_HOST_DEFAULT_LIB
#define QUIBREL_HOST_DEFAULT_LIB "libquibrel.so"
#endif

enum { kMaxBuffer = 16 << 20 };

static int usage(void) {
  fprintf(stderr, "usage: quibrel-host [--lib PATH] probe GAME_DIR [--out FILE]\n"
                  "       quibrel-host [--lib PATH] describe-save FILE [--out FILE] [--thumb-png FILE]\n"
                  "       quibrel-host [--lib PATH] run --game DIR --save DIR [options]\n");
  return 2;
}

static int write_text(const char* path, const char* text) {
  if (!path) {
    printf("%s\n", text);
    return 0;
  }
  FILE* f = fopen(path, "wb");
  if (!f || fprintf(f, "%s\n", text) < 0 || fclose(f) != 0) {
    fprintf(stderr, "quibrel-host: cannot write %s\n", path);
    return 1;
  }
  return 0;
}

static int cmd_probe(const host_plugin* p, int argc, char** argv) {
  const char* game = NULL;
  const char* out_path = NULL;
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out_path = argv[++i];
    } else if (!game && argv[i][0] != '-') {
      game = argv[i];
    } else {
      return usage();
    }
  }
  if (!game) return usage();
  tn_slot0_probe probe;
  void* s = p->descriptor->slots[0];
  memcpy(&probe, &s, sizeof probe);
  /* The slot cannot say how much room it needs: retry with a doubled buffer. */
  for (size_t cap = 4096; cap <= kMaxBuffer; cap *= 2) {
    char* buf = malloc(cap);
    if (!buf) break;
    const int32_t r = probe(game, NULL, buf, cap);
    if (r == TN_PLUGIN_BUFFER_TOO_SMALL) {
      free(buf);
      continue;
    }
    int rc = 0;
    if (r == TN_PLUGIN_DATA) {
      rc = write_text(out_path, buf);
    } else if (r == TN_PLUGIN_OK) {
      fprintf(stderr, "quibrel-host: %s is not a game folder\n", game);
      rc = 1;
    } else {
      fprintf(stderr, "quibrel-host: probe failed: %s\n", host_last_error(p));
      rc = 1;
    }
    free(buf);
    return rc;
  }
  fprintf(stderr, "quibrel-host: the probe document does not fit in %d bytes\n", kMaxBuffer);
  return 1;
}

static int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

/* Writes the Base64 text of the document's "thumbnail_png_base64" decoded to `path`; 0 when the
 * key is absent (nothing written). */
static int write_thumbnail(const char* doc, const char* path) {
  static const char key[] = "\"thumbnail_png_base64\":\"";
  const char* start = strstr(doc, key);
  if (!start) return 0;
  start += sizeof key - 1;
  const char* end = strchr(start, '"');
  if (!end) return 1;
  unsigned char* out = malloc((size_t)(end - start) / 4 * 3 + 3);
  if (!out) return 1;
  size_t n = 0;
  unsigned acc = 0;
  int bits = 0;
  for (const char* c = start; c < end; ++c) {
    const int v = base64_value(*c);
    if (v < 0) break; /* the padding */
    acc = (acc << 6) | (unsigned)v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[n++] = (unsigned char)(acc >> bits);
    }
  }
  FILE* f = fopen(path, "wb");
  const int ok = f && fwrite(out, 1, n, f) == n;
  free(out);
  if (!f || fclose(f) != 0 || !ok) {
    fprintf(stderr, "quibrel-host: cannot write %s\n", path);
    return 1;
  }
  return 0;
}

static int cmd_describe_save(const host_plugin* p, int argc, char** argv) {
  const char* file = NULL;
  const char* out_path = NULL;
  const char* thumb_path = NULL;
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out_path = argv[++i];
    } else if (strcmp(argv[i], "--thumb-png") == 0 && i + 1 < argc) {
      thumb_path = argv[++i];
    } else if (!file && argv[i][0] != '-') {
      file = argv[i];
    } else {
      return usage();
    }
  }
  if (!file) return usage();
  size_t size = 0;
  char* bytes = host_read_file(file, (size_t)1 << 30, &size);
  if (!bytes) {
    fprintf(stderr, "quibrel-host: cannot read %s\n", file);
    return 1;
  }
  tn_slot1_describe_save describe;
  void* s = p->descriptor->slots[1];
  memcpy(&describe, &s, sizeof describe);
  int rc = -1;
  /* The slot cannot say how much room it needs: retry with a doubled buffer. */
  for (size_t cap = 4096; cap <= kMaxBuffer && rc < 0; cap *= 2) {
    char* buf = malloc(cap);
    if (!buf) break;
    const int32_t r = describe(bytes, size, NULL, buf, cap);
    if (r == TN_PLUGIN_DATA) {
      rc = write_text(out_path, buf);
      if (rc == 0 && thumb_path) rc = write_thumbnail(buf, thumb_path);
    } else if (r == TN_PLUGIN_OK) {
      fprintf(stderr, "not a recognised save file\n");
      rc = 0;
    } else if (r != TN_PLUGIN_BUFFER_TOO_SMALL) {
      fprintf(stderr, "quibrel-host: describe-save failed: %s\n", host_last_error(p));
      rc = 1;
    }
    free(buf);
  }
  free(bytes);
  if (rc < 0) {
    fprintf(stderr, "quibrel-host: the save description does not fit in %d bytes\n", kMaxBuffer);
    rc = 1;
  }
  return rc;
}

int main(int argc, char** argv) {
  const char* lib = QUIBREL_HOST_DEFAULT_LIB;
  int i = 1;
  if (i + 1 < argc && strcmp(argv[i], "--lib") == 0) {
    lib = argv[i + 1];
    i += 2;
  }
  if (i >= argc) return usage();
  const char* command = argv[i++];
  int (*body)(const host_plugin*, int, char**) = NULL;
  if (strcmp(command, "probe") == 0) body = cmd_probe;
  else if (strcmp(command, "describe-save") == 0) body = cmd_describe_save;
  else if (strcmp(command, "run") == 0) body = host_run;
  else return usage();
  host_plugin plugin;
  if (host_load_plugin(lib, &plugin) != 0) return 3;
  const int rc = body(&plugin, argc - i, argv + i);
  host_unload_plugin(&plugin);
  return rc;
}
