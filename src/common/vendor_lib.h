// Where the device libraries that are opened at run time live.
#pragma once

#include <string>

inline constexpr const char* kRuntimeLibName = "libknrt.so";
inline constexpr const char* kShareBufLibName = "libyeno_platform_common.so";
inline constexpr const char* kProfilerLibName = "libperf_utils.so";

// Full path of a device library. The device keeps them in the vendor folder
// fixed at build time ("/vendor/lib64"). On a host build, in this order:
//  - the folder named by the environment variable SORAVEL_VENDOR_LIB_DIR, so
//    tests can point a process at a variant;
//  - the private folder an installed copy carries next to itself
//    (SORAVEL_INSTALLED_VENDOR_SUBDIR beside the object holding this code);
//  - the build-time folder, where the build writes the stand-ins.
std::string vendorLibraryPath(const char* fileName);
