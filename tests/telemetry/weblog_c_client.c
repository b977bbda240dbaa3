/* An outside program using libweblog.so through its C interface only:
 *   weblog_c_client LIBRARY
 * Loads the library, makes a client, asks the tools query through the
 * client's function table, starts an NSISLog report, waits until its
 * standard input ends, and unloads everything. Exit 0 on success. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "weblog_export.h"

typedef IWebLog* (*CreateFn)(void);
typedef void (*DestroyFn)(IWebLog*);
typedef int (*NsisLogFn)(int, int, int, int);

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: weblog_c_client LIBRARY\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 3;
  }
  CreateFn create = (CreateFn)dlsym(library, "CreateExportObj");
  DestroyFn destroy = (DestroyFn)dlsym(library, "DestroyExportObj");
  NsisLogFn nsis_log = (NsisLogFn)dlsym(library, "NSISLog");
  if (!create || !destroy || !nsis_log) {
    fprintf(stderr, "missing export\n");
    return 4;
  }

  IWebLog* client = create();
  if (!client) return 5;
  const char* answer = NULL;
  if (client->vtbl->Reserved3(client) != -1) return 6;
  if (client->vtbl->QueryTools(client, &answer, 37, 2) != 0 || answer == NULL) return 7;
  printf("tools: %s\n", answer);
  destroy(client);
  destroy(NULL);

  if (nsis_log(11501, 37, 2, 118) != 0) return 8;
  printf("reported\n");
  fflush(stdout);

  char line[64];
  while (fgets(line, sizeof line, stdin) != NULL) {
  }
  dlclose(library);
  return 0;
}
