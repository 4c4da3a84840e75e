// The log stand-in's file: lines reach the file named by SORAVEL_LOG_FILE as
// each call returns, a removed file is made again by the next line, another
// name moves the lines to that file, and without a name they go to standard
// error.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "log_capture.h"

extern "C" int __y_android_log_print(int priority, const char* tag, const char* format, ...);

namespace {

TEST(LogFile, FollowsTheFileAndTheSetting) {
    const std::string first = LogCapture::makePath("log");
    const std::string second = LogCapture::makePath("log");
    std::remove(first.c_str());
    std::remove(second.c_str());
    const struct Step {
        const char* setting;  // file named by the setting, or none
        bool removeFirst;     // the first file removed before the line
        const char* message;
        const char* firstText;   // both files' text after the line
        const char* secondText;
    } kSteps[] = {
        {"first", false, "one", "I/T: one\n", ""},
        {"first", false, "two", "I/T: one\nI/T: two\n", ""},
        {"first", true, "three", "I/T: three\n", ""},
        {"second", false, "four", "I/T: three\n", "I/T: four\n"},
        {"first", false, "five", "I/T: three\nI/T: five\n", "I/T: four\n"},
        {nullptr, false, "six", "I/T: three\nI/T: five\n", "I/T: four\n"},
        {"second", false, "seven", "I/T: three\nI/T: five\n", "I/T: four\nI/T: seven\n"},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.message);
        if (step.setting == nullptr) {
            unsetenv("SORAVEL_LOG_FILE");
        } else {
            setenv("SORAVEL_LOG_FILE", (std::string(step.setting) == "first" ? first : second).c_str(), 1);
        }
        if (step.removeFirst) {
            std::remove(first.c_str());
        }
        __y_android_log_print(4, "T", "%s", step.message);
        EXPECT_EQ(fileText(first), step.firstText);
        EXPECT_EQ(fileText(second), step.secondText);
    }
    unsetenv("SORAVEL_LOG_FILE");
    std::remove(first.c_str());
    std::remove(second.c_str());
}

}  // namespace
