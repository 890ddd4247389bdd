#pragma once
// Named mutexes as lock files in <root>/locks/.
//
// A named mutex exists while some handle to it is open, in this process or in
// any other: every handle holds a shared flock on <root>/locks/<name>.mutex, and
// CreateMutexW finds out whether it was first by trying an exclusive lock under
// a guard lock. A process that dies releases its handles with its descriptors,
// as Windows does. Ownership (WaitForSingleObject, ReleaseMutex) is not modelled:
// Setup only needs the object's existence.

#include "Win32.h"

namespace win {

// Returns a handle (close it with CloseHandle). The last error is
// ERROR_ALREADY_EXISTS when the mutex existed, else ERROR_SUCCESS; the owner
// flag is accepted and ignored. Null (with the error) when the lock directory
// cannot be used. A null name gives an unnamed, always new mutex.
HANDLE CreateMutexW(void* security, BOOL initialOwner, LPCWSTR name);

}  // namespace win
