/* quibrel-host: a headless host for the quibrel plug-in. It loads the library through its C
 * exports only, exactly like the Android host does.
 *
 *   quibrel-host [--lib PATH] probe GAME_DIR [--out FILE]
 *   quibrel-host [--lib PATH] run --game DIR --save DIR [...]   (see run.c)
 *
 * Exit codes: 0 done; 1 a slot failed (its last error goes to stderr) or the folder is not a
 * game; 2 usage; 3 the library, its export or its descriptor is unusable. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_loader.h"
#include "run.h"

#ifndef QUIBREL_HOST_DEFAULT_LIB
#define QUIBREL_HOST_DEFAULT_LIB "libquibrel.so"
#endif

enum { kMaxBuffer = 16 << 20 };

static int usage(void) {
  fprintf(stderr, "usage: quibrel-host [--lib PATH] probe GAME_DIR [--out FILE]\n"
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

int main(int argc, char** argv) {
  const char* lib = QUIBREL_HOST_DEFAULT_LIB;
  int i = 1;
  if (i + 1 < argc && strcmp(argv[i], "--lib") == 0) {
    lib = argv[i + 1];
    i += 2;
  }
  if (i >= argc) return usage();
  const char* command = argv[i++];
  const int is_probe = strcmp(command, "probe") == 0;
  if (!is_probe && strcmp(command, "run") != 0) return usage();
  host_plugin plugin;
  if (host_load_plugin(lib, &plugin) != 0) return 3;
  const int rc = is_probe ? cmd_probe(&plugin, argc - i, argv + i) : host_run(&plugin, argc - i, argv + i);
  host_unload_plugin(&plugin);
  return rc;
}
