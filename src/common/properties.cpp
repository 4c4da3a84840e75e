#include "properties.h"

#include <cstdlib>

// Bionic's property reader (the host stand-in off the device).
extern "C" int __system_property_get(const char* name, char* value);

int32_t getPropertyInt(const char* key, int32_t defaultValue) {
    char value[92] = {0};  // property value limit
    if (__system_property_get(key, value) < 1) {
        return defaultValue;
    }
    return std::atoi(value);
}
