/*
 * Parses a whole file into a cJSON tree and answers lookups against it. The load step keeps just
 * the tree, and the getters share one path search, then convert the node it finds. Without a
 * loaded tree each getter reports a missing value, and with that status the output is left
 * untouched.
 */
#include "json_reader.h"

#include <cjson/cJSON.h>

#include "file_ops.h"
#include "json_path.h"
#include "log.h"
#include "soravel.h"

JsonReader::~JsonReader() { cJSON_Delete(mRoot); }

int32_t JsonReader::load(const char* path) {
    cJSON_Delete(mRoot);
    mRoot = nullptr;
    if (path == nullptr) {
        LOGE(kNoClass, "load", "jsonFile is nullptr");
        return SORV_STATUS_FILE;
    }
    FileOps file(path);
    if (file.data == nullptr) {
        return SORV_STATUS_FILE;
    }
    // FileOps terminates the contents, so the parser stops after the last byte read.
    mRoot = cJSON_Parse(reinterpret_cast<const char*>(file.data));
    // The tree holds its own copies of names and strings, so the text can go now.
    file.release();
    return mRoot != nullptr ? SORV_STATUS_OK : SORV_STATUS_FILE;
}

const cJSON* JsonReader::find(const char* path) const {
    if (mRoot == nullptr || path == nullptr) {
        return nullptr;
    }
    const cJSON* current = mRoot;
    bool split = false;
    // For "image.yuv.width" the callback steps to image, then yuv, and width is looked up below; a
    // missing step ends the walk.
    const char* key = walkJsonPath(path, &split, [&current](const char* name) {
        current = cJSON_GetObjectItem(current, name);
        return current != nullptr;
    });
    return key != nullptr ? cJSON_GetObjectItem(current, key) : nullptr;
}

int32_t JsonReader::getInt(const char* path, int32_t* out) const {
    const cJSON* item = find(path);
    if (item == nullptr || out == nullptr) {
        return SORV_STATUS_MISSING;
    }
    *out = item->valueint;
    return SORV_STATUS_OK;
}

int32_t JsonReader::getDouble(const char* path, double* out) const {
    const cJSON* item = find(path);
    if (item == nullptr || out == nullptr) {
        return SORV_STATUS_MISSING;
    }
    *out = cJSON_IsNumber(item) ? item->valuedouble : 0.0;
    return SORV_STATUS_OK;
}

int32_t JsonReader::getString(const char* path, char* out, int32_t maxLen) const {
    const cJSON* item = find(path);
    if (item == nullptr || !cJSON_IsString(item) || item->valuestring == nullptr || out == nullptr || maxLen < 0) {
        return SORV_STATUS_MISSING;
    }
    int32_t length = 0;
    while (length < maxLen && item->valuestring[length] != '\0') {
        out[length] = item->valuestring[length];
        ++length;
    }
    // With maxLen 4, "abcdef" becomes "abcd" and the terminator lands in out[4]. The limit counts
    // bytes, so it can split a UTF-8 character.
    out[length] = '\0';
    return SORV_STATUS_OK;
}
