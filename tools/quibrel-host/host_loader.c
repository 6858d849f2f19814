/*
 * Opens the plug-in library, calls its one export for the descriptor, and accepts it if the
 * version, the name and the NULL pattern of the slot table fit. Callers must load with success
 * before asking for the last error, because that call reads the descriptor unchecked. Unloading
 * zeroes the struct, so a second unload does nothing.
 */
#include "host_loader.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

static const int kEmptySlots[] = {10, 11, 12, 19, 29, 30};

static int slot_should_be_empty(int i) {
  for (size_t k = 0; k < sizeof kEmptySlots / sizeof kEmptySlots[0]; ++k) {
    if (kEmptySlots[k] == i) return 1;
  }
  return 0;
}

int host_load_plugin(const char* path, host_plugin* out) {
  memset(out, 0, sizeof *out);
  out->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!out->library) {
    fprintf(stderr, "quibrel-host: cannot load %s: %s\n", path, dlerror());
    return -1;
  }
  void* sym = dlsym(out->library, TN_PLUGIN_ENTRY);
  if (!sym) {
    fprintf(stderr, "quibrel-host: %s has no %s\n", path, TN_PLUGIN_ENTRY);
    return -1;
  }
  tn_plugin_entry_fn entry;
  memcpy(&entry, &sym, sizeof entry);
  const tn_plugin_descriptor* d = entry();
  if (!d || d->version != TN_PLUGIN_VERSION) {
    fprintf(stderr, "quibrel-host: unsupported plug-in descriptor version %llu\n",
            d ? (unsigned long long)d->version : 0ULL);
    return -1;
  }
  if (!d->name || strcmp(d->name, "quibrel") != 0) {
    fprintf(stderr, "quibrel-host: the plug-in is not quibrel (%s)\n", d->name ? d->name : "(null)");
    return -1;
  }
  for (int i = 0; i < TN_PLUGIN_SLOTS; ++i) {
    const int empty = d->slots[i] == NULL;
    /* A slot fails in either direction: with slot 10 set, empty is 0 against an expected 1, and
       the load is refused as unexpectedly set. */
    if (empty != slot_should_be_empty(i)) {
      fprintf(stderr, "quibrel-host: slot %d is %s\n", i, empty ? "missing" : "unexpectedly set");
      return -1;
    }
  }
  out->descriptor = d;
  return 0;
}

void host_unload_plugin(host_plugin* plugin) {
  if (plugin->library) dlclose(plugin->library);
  memset(plugin, 0, sizeof *plugin);
}

const char* host_last_error(const host_plugin* plugin) {
  tn_slot27_error fn;
  void* s = plugin->descriptor->slots[27];
  memcpy(&fn, &s, sizeof fn);
  const char* text = fn(NULL);
  return text ? text : "";
}
