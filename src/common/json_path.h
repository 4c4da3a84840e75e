// Dotted paths into cJSON documents ("image.yuv.width").
#pragma once

#include <cstddef>

// Only this many leading characters of a path are split at dots; whatever
// follows the last dot among them is the final key, dots included.
inline constexpr size_t kJsonPathSplitLimit = 256;

// Hands each segment that is followed by a dot, as its own terminated text, to
// `visit` (bool visit(const char* name)), in order. Returns the final key (a
// pointer into `path`), or nullptr as soon as `visit` returns false.
// `*split` tells whether the path held a dot at all.
template <typename Visit>
const char* walkJsonPath(const char* path, bool* split, Visit&& visit) {
    char name[kJsonPathSplitLimit];
    const char* segment = path;
    *split = false;
    for (size_t i = 0; i < kJsonPathSplitLimit && path[i] != '\0'; ++i) {
        if (path[i] != '.') {
            continue;
        }
        // A dot inside the limit ends a segment shorter than the limit, so it fits `name`.
        const size_t length = static_cast<size_t>(path + i - segment);
        for (size_t k = 0; k < length; ++k) {
            name[k] = segment[k];
        }
        name[length] = '\0';
        *split = true;
        if (!visit(static_cast<const char*>(name))) {
            return nullptr;
        }
        segment = path + i + 1;
    }
    return segment;
}
