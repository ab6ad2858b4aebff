// Statements and transactions on the registry's connection: cached prepared statements,
// one unit per writing call, read snapshots, and the caller's own transactions.
#include "com/registry_state.h"

namespace com::regstore {
namespace {

// A file still busy after the connection's wait: try the statement again a few times.
constexpr int kBusyAttempts = 3;

// Masks to the primary code because extended result codes are on, so an extended busy or locked
// code still counts.
bool IsBusy(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace

int Exec(const char* sql) { return sqlite3_exec(S().db, sql, nullptr, nullptr, nullptr); }

// Each attempt already waits out the connection's busy timeout, so this is at most three such
// waits; the last code is returned either way.
int BeginImmediate() {
  int rc = SQLITE_OK;
  for (int i = 0; i < kBusyAttempts; ++i) {
    rc = Exec("BEGIN IMMEDIATE");
    if (!IsBusy(rc)) break;
  }
  return rc;
}

// A failed COMMIT may already have ended the transaction; autocommit being back on means there is
// nothing left to roll back.
LONG CommitOrRollback(std::string_view what) {
  int rc = SQLITE_OK;
  for (int i = 0; i < kBusyAttempts; ++i) {
    rc = Exec("COMMIT");
    if (!IsBusy(rc)) break;
  }
  if (rc == SQLITE_OK) return ERROR_SUCCESS;
  LONG error = SqlFail(rc, true, what);
  if (!sqlite3_get_autocommit(S().db)) Exec("ROLLBACK");
  return error;
}

// Keyed by the pointer to the SQL, not its text: the same literal reuses one prepared statement,
// while equal text at another address is prepared again.
Statement::Statement(const char* sql) {
  State& s = S();
  if (auto it = s.statements.find(sql); it != s.statements.end()) {
    stmt_ = it->second;
    return;
  }
  prepareRc_ = sqlite3_prepare_v3(s.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  if (prepareRc_ != SQLITE_OK) {
    // A failed prepare caches nothing, so the next Statement with this SQL tries again; prepareRc_
    // keeps the code for Step and prepareResult.
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return;
  }
  s.statements.emplace(sql, stmt_);
}

// Only resets: the statement stays in the cache until CloseDb finalizes it.
Statement::~Statement() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

Statement& Statement::Bind(int index, int64_t value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  if (stmt_)
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindBlob(int index, const void* data, size_t size) {
  static const char kNothing = 0;
  // An empty blob gets a non-null pointer so SQLite stores a zero-length blob rather than NULL,
  // which vals.data NOT NULL would refuse.
  if (stmt_) sqlite3_bind_blob64(stmt_, index, size ? data : &kNothing, size, SQLITE_TRANSIENT);
  return *this;
}

// With no statement Step returns the prepare failure, so callers handle it as a failed step.
int Statement::Step() { return stmt_ ? sqlite3_step(stmt_) : prepareRc_; }

int64_t Statement::Int(int column) { return sqlite3_column_int64(stmt_, column); }

std::string_view Statement::Text(int column) {
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return text ? std::string_view(text, sqlite3_column_bytes(stmt_, column)) : std::string_view();
}

const void* Statement::Blob(int column) { return sqlite3_column_blob(stmt_, column); }

size_t Statement::Bytes(int column) {
  return static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
}

WriteScope::~WriteScope() {
  if (!active_) return;
  // Inside the caller's transaction only this call's changes are undone; the release then drops
  // the savepoint itself.
  if (savepoint_) {
    Exec("ROLLBACK TO comrt_call");
    Exec("RELEASE comrt_call");
  } else {
    Exec("ROLLBACK");
  }
}

LONG WriteScope::Begin() {
  State& s = S();
  // depth counts the caller's open BeginTransaction calls; once a rollback has doomed them, no
  // write may start until all of them have ended.
  if (s.depth > 0) {
    if (s.doomed)
      return Fail(ERROR_CANTWRITE, Describe("cannot write: the transaction was rolled back"));
    int rc = Exec("SAVEPOINT comrt_call");
    if (rc != SQLITE_OK) return SqlFail(rc, true, "cannot write");
    savepoint_ = true;
  } else {
    int rc = BeginImmediate();
    if (rc != SQLITE_OK) return SqlFail(rc, true, "cannot write");
    savepoint_ = false;
  }
  active_ = true;
  return ERROR_SUCCESS;
}

LONG WriteScope::Commit() {
  // Cleared first so the destructor does nothing after a commit attempt, whatever its result.
  active_ = false;
  if (!savepoint_) return CommitOrRollback("cannot write");
  int rc = Exec("RELEASE comrt_call");
  if (rc != SQLITE_OK) return SqlFail(rc, true, "cannot write");
  return ERROR_SUCCESS;
}

ReadScope::ReadScope() {
  State& s = S();
  // Skipped with no connection, inside the caller's transaction, or when a transaction is already
  // open and the reads share it anyway.
  if (!s.db || s.depth > 0 || !sqlite3_get_autocommit(s.db)) return;
  Statement begin("BEGIN");
  // A failed BEGIN only leaves each read to run on its own.
  active_ = begin.Step() == SQLITE_DONE;
}

ReadScope::~ReadScope() {
  if (!active_) return;
  Statement commit("COMMIT");
  if (commit.Step() != SQLITE_DONE) Exec("ROLLBACK");
}

// Only the outermost call opens the SQLite transaction; nested ones just count, so two Begins and
// two Commits commit once, on the second Commit.
LONG BeginTransaction() {
  State& s = S();
  REG_TRY(Connect());
  if (s.depth == 0) {
    int rc = BeginImmediate();
    if (rc != SQLITE_OK) return SqlFail(rc, true, "cannot start a transaction");
    s.doomed = false;
  }
  ++s.depth;
  return ERROR_SUCCESS;
}

LONG CommitTransaction() {
  State& s = S();
  ForgetIfInherited();
  if (s.depth == 0) return Fail(ERROR_INVALID_PARAMETER, "registry: commit without a transaction");
  --s.depth;
  // A doomed nest answers every remaining commit with failure and clears doomed when the outermost
  // one closes.
  if (s.doomed) {
    if (s.depth == 0) s.doomed = false;
    return Fail(ERROR_CANTWRITE, Describe("cannot commit: the transaction was rolled back"));
  }
  if (s.depth > 0) return ERROR_SUCCESS;
  return CommitOrRollback("cannot commit");
}

// The first rollback at any depth ends the whole SQLite transaction and marks the nest doomed;
// later ones only unwind the count.
void RollbackTransaction() {
  State& s = S();
  ForgetIfInherited();
  if (s.depth == 0) return;
  if (!s.doomed) {
    Exec("ROLLBACK");
    s.doomed = true;
  }
  if (--s.depth == 0) s.doomed = false;
}

int64_t LastInsertId() { return sqlite3_last_insert_rowid(S().db); }
int Changes() { return sqlite3_changes(S().db); }

}  // namespace com::regstore
