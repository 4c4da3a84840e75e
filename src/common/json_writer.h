// Builds a JSON document by dotted paths and writes it to a file. Objects on
// the way are created as needed; setting a key again appends a second member
// of that name. Top-level keys cannot be set: a path needs at least one dot.
#pragma once

#include <cstdint>

struct cJSON;

class JsonWriter {
public:
    JsonWriter();
    virtual ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    // 0, or 2 when nothing could be set (no dot, empty or null path, a segment
    // naming a member that is not an object, missing text or values). Running
    // out of memory for the value itself drops the value and still gives 0.
    int32_t setInt(const char* path, int32_t value);
    int32_t setFloat(const char* path, float value);
    int32_t setString(const char* path, const char* text);
    int32_t setIntArray(const char* path, const int32_t* values, int32_t count);

    // Writes the indented document: 0, 18 when the file cannot be opened, 5
    // when the text cannot be produced.
    int32_t dump(const char* path) const;

private:
    // The object the final key goes into, created on the way; nullptr when
    // the path cannot be set. `key` receives the final key.
    cJSON* parentOf(const char* path, const char** key);
    int32_t add(const char* path, cJSON* value);

    cJSON* mRoot = nullptr;
};
