// Host profiler: records the sections the library opens and appends one JSON
// line per section to the file named by SORAVEL_PROFILE_FILE (read at each
// write; nothing is written while it is unset). A section is written when it
// closes; sections still open when the library is unloaded or the process
// exits are written then, with "closed":false. See README.md for the fields.
//
// Built twice: the full profiler, and (PERF_UTILS_BEGIN_ONLY) a variant that
// exports only the begin entry.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#define PERF_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int64_t monotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void appendEscaped(std::string& out, const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte < 0x20) {
            char code[8];
            std::snprintf(code, sizeof(code), "\\u%04x", byte);
            out += code;
        } else {
            out += static_cast<char>(byte);
        }
    }
}

struct Section {
    std::string name;
    int32_t depth = 0;
    uint64_t seq = 0;  // opening order in the process
    int32_t tid = 0;   // thread that opened it
    int64_t beginUs = 0;
    std::vector<int32_t> threads;
};

// The sections open in the process, innermost last.
class Recorder {
public:
    ~Recorder() {
        std::lock_guard<std::mutex> lock(mutex_);
        const int64_t now = monotonicMicros();
        while (!open_.empty()) {
            write(open_.back(), now, false);
            open_.pop_back();
        }
    }

    void begin(const char* name) {
        std::lock_guard<std::mutex> lock(mutex_);
        open(name);
    }

    void reset(const char* name) {
        std::lock_guard<std::mutex> lock(mutex_);
        close();
        open(name);
    }

    void end() {
        std::lock_guard<std::mutex> lock(mutex_);
        close();
    }

    void attach(const int32_t* ids, int32_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (open_.empty() || ids == nullptr || count <= 0) {
            return;
        }
        open_.back().threads.assign(ids, ids + count);
    }

private:
    void open(const char* name) {
        Section section;
        section.name = name != nullptr ? name : "";
        section.depth = static_cast<int32_t>(open_.size());
        section.seq = nextSeq_++;
        section.tid = static_cast<int32_t>(syscall(SYS_gettid));
        section.beginUs = monotonicMicros();
        open_.push_back(std::move(section));
    }

    void close() {
        if (open_.empty()) {
            return;
        }
        write(open_.back(), monotonicMicros(), true);
        open_.pop_back();
    }

    static void write(const Section& section, int64_t endUs, bool closed) {
        const char* path = std::getenv("SORAVEL_PROFILE_FILE");
        if (path == nullptr || *path == '\0') {
            return;
        }
        std::string line = "{\"name\":\"";
        appendEscaped(line, section.name.c_str());
        line += "\",\"depth\":" + std::to_string(section.depth) + ",\"seq\":" + std::to_string(section.seq) +
                ",\"tid\":" + std::to_string(section.tid) + ",\"beginUs\":" + std::to_string(section.beginUs) +
                ",\"endUs\":" + std::to_string(endUs) + ",\"closed\":" + (closed ? "true" : "false") +
                ",\"threads\":[";
        for (size_t i = 0; i < section.threads.size(); ++i) {
            line += (i == 0 ? "" : ",") + std::to_string(section.threads[i]);
        }
        line += "]}\n";
        if (FILE* file = std::fopen(path, "a")) {
            std::fputs(line.c_str(), file);
            std::fclose(file);
        }
    }

    std::mutex mutex_;
    std::vector<Section> open_;
    uint64_t nextSeq_ = 0;
};

Recorder gRecorder;

}  // namespace

PERF_EXPORT void PerfProbeSectionBegin(const char* name) {
    gRecorder.begin(name);
}

#ifndef PERF_UTILS_BEGIN_ONLY
PERF_EXPORT void PerfProbeSectionReset(const char* name) {
    gRecorder.reset(name);
}

PERF_EXPORT void PerfProbeSectionEnd() {
    gRecorder.end();
}

PERF_EXPORT void PerfProbeAttachThreads(const int32_t* ids, int32_t count) {
    gRecorder.attach(ids, count);
}
#endif
