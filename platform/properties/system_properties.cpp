// Host stand-in of bionic's __system_property_get. Properties live in a text
// file of "key=value" lines named by SORAVEL_PROPERTY_FILE (blank lines and
// lines starting with '#' are ignored; the last line for a key wins). The file
// is read on every call, so editing it acts like setprop on a device.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr size_t kValueMax = 91;  // PROP_VALUE_MAX - 1
}

extern "C" __attribute__((visibility("default"))) int __system_property_get(const char* name, char* value) {
    if (value == nullptr) {
        return 0;
    }
    value[0] = '\0';
    const char* path = std::getenv("SORAVEL_PROPERTY_FILE");
    if (name == nullptr || path == nullptr || *path == '\0') {
        return 0;
    }
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return 0;
    }
    const size_t nameLength = std::strlen(name);
    char line[512];
    int length = 0;
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        char* text = line;
        while (*text == ' ' || *text == '\t') {
            ++text;
        }
        if (*text == '#' || std::strncmp(text, name, nameLength) != 0) {
            continue;
        }
        char* rest = text + nameLength;
        while (*rest == ' ' || *rest == '\t') {
            ++rest;
        }
        if (*rest != '=') {
            continue;
        }
        ++rest;
        size_t size = std::strcspn(rest, "\r\n");
        if (size > kValueMax) {
            size = kValueMax;
        }
        std::memcpy(value, rest, size);
        value[size] = '\0';
        length = static_cast<int>(size);
    }
    std::fclose(file);
    return length;
}
