// Read access to a JSON file by dotted paths. Member names match without
// regard to letter case; the first member of a name wins.
#pragma once

#include <cstdint>

struct cJSON;

class JsonReader {
public:
    JsonReader() = default;
    virtual ~JsonReader();
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    // 0 when the file was read and parsed, else 18; a failed load leaves no document.
    int32_t load(const char* path);

    // 0 and the value, or 2 when the path leads nowhere. getInt gives the
    // integer form of any value (numbers toward zero, saturated to int32;
    // true 1; everything else 0), getDouble the number (0 for non-numbers).
    int32_t getInt(const char* path, int32_t* out) const;
    int32_t getDouble(const char* path, double* out) const;
    // Text values only: copies at most maxLen characters and terminates, so
    // `out` needs maxLen + 1 bytes.
    int32_t getString(const char* path, char* out, int32_t maxLen) const;

private:
    const cJSON* find(const char* path) const;

    cJSON* mRoot = nullptr;
};
