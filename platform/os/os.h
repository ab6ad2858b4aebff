// Operating-system services the components rely on: the user's temporary folder, unique
// temporary files, the folder of a component's own library file, and a blocking sleep.
#pragma once

#include <string>

#include "com/base.h"

// The calls under the names components use, narrow strings in the process's code page.
extern "C" {
// The user's temporary folder ($TMPDIR when set and not empty, else /tmp) with a trailing
// '/'. Returns the characters written without the terminating zero; when `length` is too
// small, the size needed (zero included) and the buffer untouched; 0 on failure.
DWORD GetTempPathA(DWORD length, LPSTR buffer);
// With `unique` 0: creates an empty file <folder>[/]<up to 3 prefix characters><XXXX>.TMP
// (four upper-case hex digits) exclusively, mode 0600, never following a link, trying
// other numbers while names are taken; writes the name and a zero into `buffer` (room for
// MAX_PATH characters) and returns the number used; 0 when the folder is missing, not
// writable, full of taken names, or the name would not fit. With `unique` non-zero: makes
// the name with that number and creates nothing.
UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR buffer);
// Blocks the calling thread.
void Sleep(DWORD milliseconds);
}

namespace os {

constexpr DWORD MAX_PATH = 260;
constexpr char kPathSeparator = '/';
constexpr char kRootFolder[] = "/";

// The folder of the shared library (or program) that holds `address`, without a trailing
// separator unless it is the root; empty when it cannot be told.
std::string ModuleFolder(const void* address);
// The folder part of an absolute file name, as ModuleFolder gives it ("/" for the root).
std::string FolderOf(const std::string& file);

}  // namespace os
