// Test helpers: capture what the library logs and set system properties
// through the host stand-ins (SORAVEL_LOG_FILE, SORAVEL_PROPERTY_FILE).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "file_contents.h"

// Routes the process's log lines into a fresh file for the lifetime of the object.
class LogCapture {
public:
    LogCapture() : path_(makePath("log")) {
        std::remove(path_.c_str());
        setenv("SORAVEL_LOG_FILE", path_.c_str(), 1);
    }
    ~LogCapture() {
        unsetenv("SORAVEL_LOG_FILE");
        std::remove(path_.c_str());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return fileText(path_); }
    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }
    // Places the text holds needle, overlapping ones included.
    size_t count(const std::string& needle) const {
        const std::string all = text();
        size_t found = 0;
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) {
            ++found;
        }
        return found;
    }
    void clear() const { std::remove(path_.c_str()); }

    static std::string makePath(const char* kind) {
        static int counter = 0;
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp != nullptr ? tmp : "/tmp") + "/soravel_" + kind + "_" + std::to_string(getpid()) + "_" +
               std::to_string(counter++);
    }

private:
    std::string path_;
};

// System properties for the lifetime of the object.
class PropertyScope {
public:
    explicit PropertyScope(const std::map<std::string, std::string>& values) : path_(LogCapture::makePath("props")) {
        std::ofstream out(path_);
        for (const auto& [key, value] : values) {
            out << key << "=" << value << "\n";
        }
        setenv("SORAVEL_PROPERTY_FILE", path_.c_str(), 1);
    }
    ~PropertyScope() {
        unsetenv("SORAVEL_PROPERTY_FILE");
        std::remove(path_.c_str());
    }
    PropertyScope(const PropertyScope&) = delete;
    PropertyScope& operator=(const PropertyScope&) = delete;

private:
    std::string path_;
};
