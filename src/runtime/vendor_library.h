// Opening a device library from the vendor folder and resolving its entries.
#pragma once

#include <dlfcn.h>

// Opens the library with immediate binding. On failure logs
// "dlopen(%s) failed!" with the full path (class "undefine", the given
// function label) and returns null.
void* openVendorLibrary(const char* fileName, const char* functionLabel);

// Resolves one entry into a typed function pointer; null when it is missing.
template <typename Fn>
Fn resolveEntry(void* handle, const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
}
