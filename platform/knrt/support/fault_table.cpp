/*
 * Counts calls per entry name and decides, on the call itself, whether an armed fault fires. The
 * names are fixed at construction, so an unknown one is turned away instead of gaining an entry.
 * One mutex guards the table, and both fires() overloads hold it while firesLocked() does the
 * counting.
 */
#include "fault_table.h"

namespace standin {

FaultTable::FaultTable(const std::vector<const char*>& entryNames) {
    for (const char* name : entryNames) {
        entries_.emplace(name, Entry{});
    }
}

bool FaultTable::arm(std::string_view entry, int code, int nth, int variant) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(entry);
    if (it == entries_.end() || nth < 0) {
        return false;
    }
    Entry& e = it->second;
    e.armed = true;
    e.always = nth == 0;
    // With 3 calls counted, nth = 2 gives failAt 5, the second call from now. With nth = 0 this
    // number is already past and `always` decides.
    e.failAt = e.calls + nth;
    e.code = code;
    e.variant = variant;
    return true;
}

void FaultTable::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The names stay in the map; their values alone go back to the defaults.
    for (auto& [name, entry] : entries_) {
        entry = Entry{};
    }
}

bool FaultTable::firesLocked(Entry& e, int* code, int* variant) {
    // Counted before the armed test, so calls that do not fail also move towards failAt.
    ++e.calls;
    if (!e.armed || (!e.always && e.calls != e.failAt)) {
        return false;
    }
    if (!e.always) {
        e.armed = false;  // a counted fault fires once
    }
    *code = e.code;
    if (variant != nullptr) {
        *variant = e.variant;
    }
    return true;
}

bool FaultTable::fires(std::string_view entry, int* code, int* variant) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(entry);
    return it != entries_.end() && firesLocked(it->second, code, variant);
}

bool FaultTable::fires(std::string_view entry, int intArg, int* code, int* variant) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(entry);
    if (it == entries_.end()) {
        return false;
    }
    // Recorded whether or not a fault fires.
    it->second.hasIntArg = true;
    it->second.intArg = intArg;
    return firesLocked(it->second, code, variant);
}

int FaultTable::callCount(std::string_view entry) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(entry);
    return it == entries_.end() ? -1 : it->second.calls;
}

bool FaultTable::lastIntArg(std::string_view entry, int* value) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(entry);
    if (it == entries_.end() || !it->second.hasIntArg) {
        return false;
    }
    *value = it->second.intArg;
    return true;
}

}  // namespace standin
