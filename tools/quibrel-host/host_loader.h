/* Loads the plug-in the way a host does: dlopen, the one export, the descriptor checks. */
#ifndef QUIBREL_HOST_LOADER_H
#define QUIBREL_HOST_LOADER_H

#include "tn_plugin_host.h"

typedef struct host_plugin {
  void* library;
  const tn_plugin_descriptor* descriptor;
} host_plugin;

/* 0 on success; otherwise a message has been printed to stderr. */
int host_load_plugin(const char* path, host_plugin* out);
void host_unload_plugin(host_plugin* plugin);

/* The calling thread's last error through slot 27 (never NULL). */
const char* host_last_error(const host_plugin* plugin);

#endif
