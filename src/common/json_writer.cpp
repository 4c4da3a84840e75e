/*
 * Grows a cJSON tree in memory, one setter call at a time, until dump prints it to disk. A setter
 * makes a node and passes it to add, which asks parentOf for the target object and attaches the
 * node there. Ownership moves with the node: add hands it to the tree or deletes it, so setters
 * free nothing themselves. The destructor frees the whole tree.
 */
#include "json_writer.h"

#include <cjson/cJSON.h>

#include <cstring>

#include "file_ops.h"
#include "json_path.h"
#include "log.h"
#include "soravel.h"

JsonWriter::JsonWriter() : mRoot(cJSON_CreateObject()) {}

JsonWriter::~JsonWriter() { cJSON_Delete(mRoot); }

cJSON* JsonWriter::parentOf(const char* path, const char** key) {
    if (mRoot == nullptr || path == nullptr || path[0] == '\0') {
        return nullptr;
    }
    // For "image.yuv.width" the walk finds or creates image, then yuv inside it, and leaves width
    // as the key. Objects made before a later segment fails stay in the tree.
    cJSON* current = mRoot;
    bool split = false;
    *key = walkJsonPath(path, &split, [&current](const char* name) {
        cJSON* member = cJSON_GetObjectItem(current, name);
        if (member == nullptr) {
            member = cJSON_CreateObject();
            if (member == nullptr) {
                return false;
            }
            if (!cJSON_AddItemToObject(current, name, member)) {
                cJSON_Delete(member);
                return false;
            }
        } else if (!cJSON_IsObject(member)) {
            // Children of a number or text would be dropped silently when printed.
            return false;
        }
        current = member;
        return true;
    });
    // Without a dot the callback never ran, so refusing "width" here leaves the tree unchanged.
    return (*key != nullptr && split) ? current : nullptr;
}

int32_t JsonWriter::add(const char* path, cJSON* value) {
    const char* key = nullptr;
    cJSON* parent = parentOf(path, &key);
    if (parent == nullptr) {
        cJSON_Delete(value);
        return SORV_STATUS_MISSING;
    }
    // A value that could not be made or attached is dropped; the path itself was settable.
    if (value != nullptr && !cJSON_AddItemToObject(parent, key, value)) {
        cJSON_Delete(value);
    }
    return SORV_STATUS_OK;
}

int32_t JsonWriter::setInt(const char* path, int32_t value) {
    return add(path, cJSON_CreateNumber(static_cast<double>(value)));
}

int32_t JsonWriter::setFloat(const char* path, float value) {
    // Widening keeps the float's exact value: 0.1f is stored as about 0.1000000015.
    return add(path, cJSON_CreateNumber(static_cast<double>(value)));
}

int32_t JsonWriter::setString(const char* path, const char* text) {
    if (text == nullptr) {
        return SORV_STATUS_MISSING;
    }
    return add(path, cJSON_CreateString(text));
}

int32_t JsonWriter::setIntArray(const char* path, const int32_t* values, int32_t count) {
    if (count < 0 || (values == nullptr && count > 0)) {
        return SORV_STATUS_MISSING;
    }
    static const int kNoValues[1] = {0};
    // cJSON_CreateIntArray refuses a null pointer even for zero elements; the placeholder lets an
    // empty list become [].
    return add(path, cJSON_CreateIntArray(values != nullptr ? values : kNoValues, count));
}

int32_t JsonWriter::dump(const char* path) const {
    if (path == nullptr) {
        LOGE(kNoClass, "dump", "jsonFile is nullptr");
        return SORV_STATUS_FILE;
    }
    char* text = cJSON_Print(mRoot);
    if (text == nullptr) {
        LOGE(kNoClass, "dump", "%s: print failed!", path);
        return SORV_STATUS_NO_MEMORY;
    }
    const int32_t ret = writeToFile(path, text, std::strlen(text), 0);
    cJSON_free(text);
    return ret;
}
