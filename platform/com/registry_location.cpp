// Where the registry file is and what it must hold: the path the environment names, the
// file and its folders, and the registry's tables in a new one.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "com/registry_state.h"

namespace com::regstore {
namespace {

// The marker Inspect requires in comrt_meta; kSchema writes the same text, so the two must change
// together.
constexpr const char* kMagic = "comrt registry";
// The newest format this code reads; Inspect rejects a stored version below 1 or above this, so a
// file stamped 2 fails with ERROR_BADDB.
constexpr int64_t kVersion = 1;
// Run as one script by CreateSchema inside its IMMEDIATE transaction; the last insert makes rows 1
// and 2 the roots of hive 0 and hive 1, each with an empty fold, which UNIQUE(hive, fold) keeps
// single.
constexpr const char* kSchema = R"sql(
CREATE TABLE comrt_meta(name TEXT PRIMARY KEY, value) WITHOUT ROWID;
INSERT INTO comrt_meta VALUES('magic', 'comrt registry'), ('version', 1);
CREATE TABLE keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  hive INTEGER NOT NULL,
  parent INTEGER,
  fold TEXT NOT NULL,
  name TEXT NOT NULL,
  UNIQUE(hive, fold));
CREATE INDEX keys_by_parent ON keys(parent, fold);
CREATE TABLE vals(
  key INTEGER NOT NULL,
  fold TEXT NOT NULL,
  name TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, fold)) WITHOUT ROWID;
INSERT INTO keys(id, hive, parent, fold, name) VALUES(1, 0, NULL, '', ''), (2, 1, NULL, '', '');
)sql";

std::string ErrnoText() { return std::strerror(errno); }

// HOME wins when set and non-empty, then the password entry of the real user; an empty result
// tells WantedPath there is no home folder.
std::string Home() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

// Visits each '/' after the first character, so "/a/b/c.db" checks "/a" then "/a/b" and never the
// file itself; an existing non-folder stops it, and missing folders are made private to the user.
LONG MakeParents(const std::string& file) {
  for (size_t pos = file.find('/', 1); pos != std::string::npos; pos = file.find('/', pos + 1)) {
    std::string dir = file.substr(0, pos);
    // Skips the extra step a doubled slash gives, as "/a//b" yields "/a/".
    if (dir.back() == '/') continue;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode))
        return Fail(ERROR_CANTOPEN, Describe("cannot use the folder " + dir + ": not a folder"));
      continue;
    }
    if (errno != ENOENT)
      return Fail(ERROR_CANTOPEN, Describe("cannot use the folder " + dir + ": " + ErrnoText()));
    // EEXIST is accepted because another process may make the folder between the stat and the
    // mkdir.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return Fail(ERROR_CANTOPEN, Describe("cannot create the folder " + dir + ": " + ErrnoText()));
  }
  return ERROR_SUCCESS;
}

}  // namespace

// An existing file is only type-checked, never changed; a missing one is created empty so that
// Open, which opens without SQLITE_OPEN_CREATE, finds it.
LONG PrepareFile(const std::string& path) {
  REG_TRY(MakeParents(path));
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_CANTOPEN, Describe("cannot open: it is a folder"));
    if (!S_ISREG(st.st_mode))
      return Fail(ERROR_CANTOPEN, Describe("cannot open: not a regular file"));
    return ERROR_SUCCESS;
  }
  if (errno != ENOENT) return Fail(ERROR_CANTOPEN, Describe("cannot open: " + ErrnoText()));
  // O_EXCL makes creation fail, rather than reuse the file, when someone else made it in between.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return ERROR_SUCCESS;  // another process made it just now
    return Fail(ERROR_CANTOPEN, Describe("cannot create the file: " + ErrnoText()));
  }
  fchmod(fd, 0600);  // whatever the umask says
  close(fd);
  return ERROR_SUCCESS;
}

namespace {

enum class Content { kRegistry, kEmpty, kFailed };

// Tells an empty database from ours and from anything else, reading only.
Content Inspect(LONG* error) {
  // Counting sqlite_master tells a brand-new database, with no objects at all, from one that
  // already has tables.
  int64_t objects = 0;
  {
    Statement count("SELECT count(*) FROM sqlite_master");
    int rc = count.Step();
    if (rc != SQLITE_ROW) {
      *error = SqlFail(rc, false, "cannot read");
      return Content::kFailed;
    }
    objects = count.Int(0);
  }
  if (objects == 0) return Content::kEmpty;
  std::string magic;
  int64_t version = 0;
  {
    Statement meta("SELECT name, value FROM comrt_meta WHERE name IN ('magic', 'version')");
    // A prepare failing with the primary code SQLITE_ERROR means the comrt_meta table or its
    // columns are absent; other prepare failures come back from Step and are reported as read
    // errors.
    if (!meta.ok() && (meta.prepareResult() & 0xff) == SQLITE_ERROR) {
      *error = Fail(ERROR_BADDB, Describe("file is not a registry (an SQLite database without the "
                                          "registry's tables)"));
      return Content::kFailed;
    }
    int rc;
    while ((rc = meta.Step()) == SQLITE_ROW) {
      // The WHERE clause leaves only magic and version rows; a missing version row leaves 0, which
      // then fails the range check.
      if (meta.Text(0) == "magic")
        magic = meta.Text(1);
      else
        version = meta.Int(1);
    }
    if (rc != SQLITE_DONE) {
      *error = SqlFail(rc, false, "cannot read");
      return Content::kFailed;
    }
  }
  if (magic != kMagic) {
    *error = Fail(ERROR_BADDB, Describe("file is not a registry (no registry marker)"));
    return Content::kFailed;
  }
  if (version < 1 || version > kVersion) {
    *error = Fail(ERROR_BADDB, Describe("registry format version " + std::to_string(version) +
                                        " is not supported (this build reads version " +
                                        std::to_string(kVersion) + ")"));
    return Content::kFailed;
  }
  return Content::kRegistry;
}

LONG CreateSchema() {
  // Set before the transaction starts, since the journal mode cannot be changed inside one.
  Exec("PRAGMA journal_mode=WAL");
  int rc = BeginImmediate();
  if (rc != SQLITE_OK) return SqlFail(rc, true, "cannot create the registry");
  LONG error = ERROR_SUCCESS;
  // Another process may have created it while this one waited for the lock.
  Content content = Inspect(&error);
  // A file found to be a registry after the wait writes nothing and commits the empty transaction.
  if (content == Content::kEmpty) {
    rc = Exec(kSchema);
    if (rc != SQLITE_OK) {
      error = SqlFail(rc, true, "cannot create the registry");
      Exec("ROLLBACK");
      return error;
    }
  } else if (content == Content::kFailed) {
    Exec("ROLLBACK");
    return error;
  }
  return CommitOrRollback("cannot create the registry");
}

}  // namespace

// Called by Open right after the connection is made; on any failure Open closes the connection
// again.
LONG SetUpContent() {
  LONG error = ERROR_SUCCESS;
  switch (Inspect(&error)) {
    case Content::kFailed:
      return error;
    case Content::kEmpty:
      return CreateSchema();
    case Content::kRegistry:
      // Only our own file is switched to WAL; a read-only one stays as it is.
      Exec("PRAGMA journal_mode=WAL");
      return ERROR_SUCCESS;
  }
  return ERROR_SUCCESS;
}

// COMRT_REGISTRY first, then XDG_DATA_HOME only when absolute, then the home folder; HOME=/home/u
// gives /home/u/.local/share/comrt/registry.db.
std::string WantedPath(std::string* error) {
  std::string path;
  if (const char* env = std::getenv("COMRT_REGISTRY"); env && *env) {
    path = env;
  } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    path = std::string(xdg) + "/comrt/registry.db";
  } else {
    std::string home = Home();
    if (home.empty()) {
      *error =
          "registry: no home folder to keep the registry in (HOME is not set); set "
          "COMRT_REGISTRY";
      return {};
    }
    path = home + "/.local/share/comrt/registry.db";
  }
  // path is never empty here; a relative COMRT_REGISTRY is made absolute against the current
  // folder, and stays relative if that fails.
  if (path[0] != '/') {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (!ec) path = absolute.string();
  }
  return path;
}

}  // namespace com::regstore
