// The registry store itself: the process's one connection to the registry file, kept
// right across fork() and exit, and the error text of the last failure on each thread.
#include "com/registry_store.h"

#include <pthread.h>
#include <unistd.h>

#include "com/registry_state.h"

namespace com::regstore {
namespace {

// Another process may hold the write lock for a moment; wait for it rather than fail.
constexpr int kBusyTimeoutMs = 5000;

void PrepareFork();

}  // namespace

State& S() {
  static State* state = [] {
    auto* created = new State;  // never destroyed: in use until the very end
    pthread_atfork(PrepareFork, nullptr, nullptr);
    return created;
  }();
  return *state;
}

void CloseDb() {
  State& s = S();
  for (auto& [sql, stmt] : s.statements) sqlite3_finalize(stmt);
  s.statements.clear();
  if (s.db) sqlite3_close_v2(s.db);
  s.db = nullptr;
  s.depth = 0;
  s.doomed = false;
}

void ForgetIfInherited() {
  State& s = S();
  if (!s.db || s.pid == getpid()) return;
  s.inherited.push_back(s.db);
  s.inheritedPath = s.path;
  s.db = nullptr;
  s.statements.clear();
  s.depth = 0;
  s.doomed = false;
}

namespace {

// A child of fork() can only open the registry afresh if no connection was open when it was
// made; so close an idle one first (never one inside a transaction or another call).
void PrepareFork() {
  State& s = S();
  if (!s.mutex.try_lock()) return;
  if (s.db && s.depth == 0 && s.pid == getpid()) CloseDb();
  s.mutex.unlock();
}

struct CloseAtExit {
  ~CloseAtExit() {
    auto lock = Lock();
    if (S().db && S().pid == getpid()) CloseDb();
  }
} closeAtExit;

LONG Open() {
  State& s = S();
  REG_TRY(PrepareFile(s.path));
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(s.path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return Fail(ERROR_CANTOPEN, Describe("cannot open: " + message));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  s.db = db;
  s.pid = getpid();
  if (LONG error = SetUpContent(); error != ERROR_SUCCESS) {
    CloseDb();
    return error;
  }
  // A write is on disk when its call returns (settings are saved once and relied on later);
  // in WAL mode that is one sync of the log per commit.
  Exec("PRAGMA synchronous=FULL");
  return ERROR_SUCCESS;
}

}  // namespace

std::unique_lock<std::recursive_mutex> Lock() {
  return std::unique_lock<std::recursive_mutex>(S().mutex);
}

std::string& ErrorText() {
  thread_local std::string text;
  return text;
}

LONG Fail(LONG code, std::string text) {
  ErrorText() = std::move(text);
  return code;
}

LONG Connect() {
  State& s = S();
  ForgetIfInherited();
  if (s.db && s.depth > 0) return ERROR_SUCCESS;
  std::string error;
  std::string wanted = WantedPath(&error);
  if (wanted.empty()) {
    CloseDb();
    return Fail(ERROR_CANTOPEN, error);
  }
  if (s.db && wanted == s.path) return ERROR_SUCCESS;
  CloseDb();
  s.path = std::move(wanted);
  if (!s.inheritedPath.empty() && s.path == s.inheritedPath)
    return Fail(ERROR_CANTOPEN, Describe("cannot open: this process was forked while its parent "
                                         "was inside a registry call or transaction"));
  return Open();
}

const std::string& Path() { return S().path; }

std::string Describe(std::string_view what) {
  return "registry " + S().path + ": " + std::string(what);
}

LONG SqlFail(int rc, bool writing, std::string_view what) {
  std::string message = S().db ? sqlite3_errmsg(S().db) : sqlite3_errstr(rc);
  switch (rc & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return Fail(ERROR_BADDB, Describe("file is not a registry (" + message + ")"));
    case SQLITE_CANTOPEN:
      return Fail(ERROR_CANTOPEN, Describe("cannot open: " + message));
    case SQLITE_NOMEM:
      return Fail(ERROR_OUTOFMEMORY, Describe(std::string(what) + ": " + message));
    default:
      return Fail(writing ? ERROR_CANTWRITE : ERROR_CANTREAD,
                  Describe(std::string(what) + ": " + message));
  }
}

}  // namespace com::regstore
