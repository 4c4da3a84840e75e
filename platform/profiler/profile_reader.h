// Reads the section record the host profiler writes (one JSON object per line)
// for tests, benchmarks and tools that break a run down by section.
#pragma once

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

struct ProfileSection {
    std::string name;
    int32_t depth = 0;
    uint64_t seq = 0;  // opening order in the recording process
    int32_t tid = 0;
    int64_t beginUs = 0;
    int64_t endUs = 0;
    bool closed = false;  // false: still open when the process ended
    std::vector<int32_t> threads;

    int64_t durationUs() const { return endUs - beginUs; }
};

// Sections of the record at path in opening order; lines that do not parse are skipped.
inline std::vector<ProfileSection> readProfile(const std::string& path) {
    std::vector<ProfileSection> sections;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        cJSON* root = cJSON_Parse(line.c_str());
        if (root == nullptr) {
            continue;
        }
        ProfileSection section;
        const auto number = [root](const char* key) {
            const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
            return cJSON_IsNumber(item) ? item->valuedouble : 0.0;
        };
        if (const cJSON* name = cJSON_GetObjectItemCaseSensitive(root, "name"); cJSON_IsString(name)) {
            section.name = name->valuestring;
        }
        section.depth = static_cast<int32_t>(number("depth"));
        section.seq = static_cast<uint64_t>(number("seq"));
        section.tid = static_cast<int32_t>(number("tid"));
        section.beginUs = static_cast<int64_t>(number("beginUs"));
        section.endUs = static_cast<int64_t>(number("endUs"));
        section.closed = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root, "closed"));
        const cJSON* thread = nullptr;
        cJSON_ArrayForEach(thread, cJSON_GetObjectItemCaseSensitive(root, "threads")) {
            if (cJSON_IsNumber(thread)) {
                section.threads.push_back(static_cast<int32_t>(thread->valuedouble));
            }
        }
        cJSON_Delete(root);
        sections.push_back(std::move(section));
    }
    std::sort(sections.begin(), sections.end(),
              [](const ProfileSection& a, const ProfileSection& b) { return a.seq < b.seq; });
    return sections;
}
