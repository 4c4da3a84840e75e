// Where the device libraries that are opened at run time live.
#pragma once

#include <string>

inline constexpr const char* kRuntimeLibName = "libknrt.so";
inline constexpr const char* kShareBufLibName = "libyeno_platform_common.so";
inline constexpr const char* kProfilerLibName = "libperf_utils.so";

// Full path of a device library: the vendor folder fixed at build time
// ("/vendor/lib64" on the device). Host builds also honour the environment
// variable SORAVEL_VENDOR_LIB_DIR, so tests can point a process at a variant.
std::string vendorLibraryPath(const char* fileName);
