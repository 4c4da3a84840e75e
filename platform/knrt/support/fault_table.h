// Test-only fault injection shared by the host stand-ins: counts every call of
// an entry point and makes a chosen call fail with a chosen code.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

class FaultTable {
public:
    // The entry points that may be counted and armed.
    explicit FaultTable(const std::vector<const char*>& entryNames);

    // Arms `entry`: its nth call from now fails with `code` (nth >= 1), or every
    // call from now fails (nth == 0). `variant` tells a stand-in how to fail
    // where one code is not enough (see the stand-in's control header).
    // False for an unknown entry or a negative nth.
    bool arm(std::string_view entry, int code, int nth, int variant = 0);

    // Disarms everything and clears the counts.
    void reset();

    // Counts one call of `entry`; true when an armed fault fires on it, with
    // the code (and variant) to fail with.
    bool fires(std::string_view entry, int* code, int* variant = nullptr);
    // The same, recording `intArg` as the entry's last integer argument.
    bool fires(std::string_view entry, int intArg, int* code, int* variant = nullptr);

    // Calls since the last reset; -1 for an unknown entry.
    int callCount(std::string_view entry) const;
    // Last integer argument recorded since the last reset; false when none.
    bool lastIntArg(std::string_view entry, int* value) const;

private:
    struct Entry {
        int calls = 0;
        bool armed = false;
        bool always = false;
        int failAt = 0;  // call number that fails when !always
        int code = 0;
        int variant = 0;
        bool hasIntArg = false;
        int intArg = 0;
    };
    bool firesLocked(Entry& entry, int* code, int* variant);

    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace standin
