/* quibrel-host run: plays a game folder headless through the slots. */
#ifndef QUIBREL_HOST_RUN_H
#define QUIBREL_HOST_RUN_H

#include "host_loader.h"

/* argv holds the arguments after "run"; returns the process exit code. */
int host_run(const host_plugin* plugin, int argc, char** argv);

#endif
