// Shared pieces of the image file tests: files as bytes, log level scope.
#pragma once

#include <fstream>
#include <string>

#include "file_contents.h"
#include "log_level_scope.h"

inline bool fileExists(const std::string& path) { return std::ifstream(path).good(); }
