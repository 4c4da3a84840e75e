// Integer switches read from Android system properties.
#pragma once

#include <cstdint>

inline constexpr const char* kPropLogLevel = "vendor.yeno.ulka.soravel.debug.loglevel";
inline constexpr const char* kPropDumpEnable = "vendor.yeno.ulka.soravel.dump.enable";
inline constexpr const char* kPropInterDumpEnable = "vendor.yeno.ulka.soravel.inter.dump.enable";

// atoi of the property text; the default when the property is absent or empty.
int32_t getPropertyInt(const char* key, int32_t defaultValue);
