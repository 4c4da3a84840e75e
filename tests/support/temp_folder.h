// A fresh folder for the files a test writes or has the library write; it goes
// with everything in it when the object does.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "log_capture.h"

class TempFolder {
public:
    // A unique name even beside the leftovers of an earlier process of the same id.
    explicit TempFolder(const char* kind = "folder") {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/soravel_" + kind + "_XXXXXX";
        EXPECT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path_ + "/" + name) << content;
    }
    // Names of the entries it holds.
    std::set<std::string> files() const {
        std::set<std::string> names;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

private:
    std::string path_;
};
