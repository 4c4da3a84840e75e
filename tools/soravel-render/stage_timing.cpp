/*
 * Collects the profiler's sections for one frame and prints them as an indented table. start makes
 * a temporary file and names it in the environment, which has to happen before the library runs;
 * report reads the file afterwards, and the destructor deletes it.
 */
#include "stage_timing.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "profile_reader.h"

StageTiming::~StageTiming() {
    // The path stays empty until start succeeds, so there is nothing to delete otherwise.
    if (!path_.empty()) {
        unlink(path_.c_str());
    }
}

bool StageTiming::start(std::string* error) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/soravel-profile-XXXXXX";
    // mkstemp writes the chosen name over the six X's, so it needs a writable, terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        *error = "cannot make a temporary file for the profile in " + pattern;
        return false;
    }
    close(fd);
    path_ = name.data();
    // The last argument replaces a value already set in the environment.
    setenv("SORAVEL_PROFILE_FILE", path_.c_str(), 1);
    return true;
}

namespace {

struct Row {
    std::string path;  // names from the frame's outermost section down
    std::string name;
    int depth;
    int count;
    int64_t totalUs;
};

}  // namespace

void StageTiming::report(FILE* out, int64_t processCallUs) const {
    const std::vector<ProfileSection> sections = readProfile(path_);
    // One past the end means that no frame was found; otherwise the last match wins.
    size_t frame = sections.size();
    for (size_t i = 0; i < sections.size(); ++i) {
        if (sections[i].name == "SoravelProcess") {
            frame = i;
        }
    }
    std::fprintf(out, "timing: sorvProcess took %.1f ms in the host\n", processCallUs / 1000.0);
    if (frame == sections.size()) {
        std::fprintf(out, "timing: the profiler recorded no frame (is libperf_utils.so in the vendor folder?)\n");
        return;
    }
    const ProfileSection& root = sections[frame];
    std::vector<Row> rows;
    std::vector<std::string> stack;  // path of names by depth below the frame
    for (size_t i = frame; i < sections.size(); ++i) {
        const ProfileSection& s = sections[i];
        // Keeps sections that lie within the frame's time span and are no shallower than it.
        if (s.beginUs < root.beginUs || s.endUs > root.endUs || s.depth < root.depth) {
            continue;
        }
        const size_t level = static_cast<size_t>(s.depth - root.depth);
        // Drops names left from deeper or sibling sections: after levels 0, 1 and 2, a section at
        // level 1 keeps only the frame's name as its path. This relies on parents being listed
        // before their children.
        stack.resize(level);
        std::string path;
        for (const std::string& n : stack) {
            path += n + "/";
        }
        stack.push_back(s.name);
        bool merged = false;
        for (Row& r : rows) {
            // The path is compared too, so equal names under different parents keep separate rows.
            if (r.path == path && r.name == s.name) {
                ++r.count;
                r.totalUs += s.durationUs();
                merged = true;
                break;
            }
        }
        if (!merged) {
            rows.push_back({path, s.name, static_cast<int>(level), 1, s.durationUs()});
        }
    }
    std::fprintf(out, "timing: sections of the frame (ms; xN: N sections added up)\n");
    for (const Row& r : rows) {
        char label[96];
        // The empty string padded to 2 * depth columns makes the indent.
        std::snprintf(label, sizeof label, "%*s%s", 2 * r.depth, "", r.name.c_str());
        if (r.count > 1) {
            std::fprintf(out, "  %-32s %9.1f  x%d\n", label, r.totalUs / 1000.0, r.count);
        } else {
            std::fprintf(out, "  %-32s %9.1f\n", label, r.totalUs / 1000.0);
        }
    }
}
