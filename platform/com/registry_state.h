// The registry store's connection state and the SQLite helpers its files share. Internal
// to the store; every function here is called with Lock() held.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "com/registry_store.h"

namespace com::regstore {

struct State {
  std::recursive_mutex mutex;
  sqlite3* db = nullptr;
  std::string path;
  pid_t pid = 0;
  int depth = 0;
  bool doomed = false;
  std::unordered_map<const char*, sqlite3_stmt*> statements;
  // Connections inherited over fork(): the parent's, never to be used or closed here.
  std::vector<sqlite3*> inherited;
  // The file such a connection was open on. SQLite keeps per-process lock state for each
  // open file, and the copy inherited from the parent is wrong here, so this process must
  // not open that file again.
  std::string inheritedPath;
};

// The process's one state; never destroyed.
State& S();
// Closes the connection and its cached statements.
void CloseDb();
// Drops a connection this process inherited over fork() without touching it: it is the
// parent's.
void ForgetIfInherited();

// Runs SQL without results.
int Exec(const char* sql);
// Starts a writing transaction, waiting out a busy file a few times.
int BeginImmediate();
// Commits, or rolls back and returns the commit's failure as an ERROR_* code.
LONG CommitOrRollback(std::string_view what);

// Makes sure the file is there (new ones private to the user) and is a plain file.
LONG PrepareFile(const std::string& path);
// Checks what the newly opened file holds: the registry, or an empty database that then
// gets the registry's tables; anything else fails.
LONG SetUpContent();

}  // namespace com::regstore
