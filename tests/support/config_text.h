// Editing a configuration file's text in place. Saving a parsed document
// would print the scales with fewer digits and so change what a frame
// renders; editing the text keeps every other byte.
#pragma once

#include <string>

// Replaces the value of the member `key` (the first one with that name) of
// the JSON text by `value`, as written. False when there is no such member.
inline bool setMemberText(std::string& text, const std::string& key, const std::string& value) {
    const std::string name = "\"" + key + "\"";
    const size_t at = text.find(name);
    if (at == std::string::npos) {
        return false;
    }
    const size_t begin = text.find_first_not_of(" \t\r\n:", at + name.size());
    text.replace(begin, text.find_first_of(",}\r\n", begin) - begin, value);
    return true;
}
