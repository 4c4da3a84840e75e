// Probes in a process whose vendor folder has no profiler.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/probe.h"
#include "file_contents.h"
#include "log_capture.h"

namespace {

// Collects what the process writes on standard output meanwhile.
class StdoutCapture {
public:
    StdoutCapture() : path_(LogCapture::makePath("stdout")) {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        std::FILE* file = std::fopen(path_.c_str(), "w");
        dup2(fileno(file), STDOUT_FILENO);
        std::fclose(file);
    }
    ~StdoutCapture() {
        restore();
        std::remove(path_.c_str());
    }
    std::string text() {
        restore();
        return fileText(path_);
    }

private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    std::string path_;
    int saved_ = -1;
};

TEST(ProbesWithoutProfiler, InertAndReportedOnce) {
    StdoutCapture out;
    const int32_t ids[2] = {1, 2};
    {
        ProbeSection outer("SoravelProcess");
        probeAttachThreads(ids, 2);
        outer.reset("ext");
    }
    probeBegin("x");
    probeEnd();
    const std::string text = out.text();
    // One line: the loader's reason, naming the library it looked for.
    EXPECT_NE(text.find("libperf_utils.so"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

}  // namespace
