// The log stand-in's thread observer: a thread sees the lines it logs itself,
// as written, and no other thread's; the lines still reach the log.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "yenolog_observer.h"

extern "C" int __y_android_log_print(int priority, const char* tag, const char* format, ...);

namespace {

struct Seen {
    std::vector<int> priorities;
    std::vector<std::string> lines;
};

// The context is the Seen given at registration. The line is copied into a string, so nothing
// depends on the pointer after the callback returns.
void keep(void* context, int priority, const char* line) {
    static_cast<Seen*>(context)->priorities.push_back(priority);
    static_cast<Seen*>(context)->lines.emplace_back(line);
}

TEST(LogObserver, SeesTheLineAsWrittenWhichStillReachesTheLog) {
    LogCapture log;
    Seen seen;
    yenoLogObserveThread(&keep, &seen);
    __y_android_log_print(6, "Soravel", "frame %d failed ret:%d", 7, 3);
    __y_android_log_print(3, "Other", "%s", "debug");
    yenoLogObserveThread(nullptr, nullptr);
    // Logged after unregistering, so it is missing from seen but present in the log.
    __y_android_log_print(6, "Soravel", "after");

    EXPECT_EQ(seen.priorities, (std::vector<int>{6, 3}));
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"E/Soravel: frame 7 failed ret:3", "D/Other: debug"}));
    EXPECT_EQ(log.text(), "E/Soravel: frame 7 failed ret:3\nD/Other: debug\nE/Soravel: after\n");
}

TEST(LogObserver, EachThreadSeesOnlyItsOwnLines) {
    LogCapture log;
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    // Sized before the threads start, so the elements never move. Each thread writes to its own
    // element and the main thread reads after the joins, which is why no lock is needed.
    std::vector<Seen> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            yenoLogObserveThread(&keep, &seen[t]);
            for (int i = 0; i < kLines; ++i) {
                __y_android_log_print(5, "Soravel", "thread %d line %d", t, i);
            }
            yenoLogObserveThread(nullptr, nullptr);
        });
    }
    __y_android_log_print(5, "Soravel", "main thread, observed by none");
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].lines.size(), static_cast<size_t>(kLines));
        for (int i = 0; i < kLines; ++i) {
            EXPECT_EQ(seen[t].lines[i], "W/Soravel: thread " + std::to_string(t) + " line " + std::to_string(i));
        }
    }
    // 4 threads times 200 lines plus the main thread's one make 801 line ends.
    EXPECT_EQ(log.count("\n"), static_cast<size_t>(kThreads * kLines + 1));
}

}  // namespace
