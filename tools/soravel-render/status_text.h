// Short texts of the library's status codes, for messages about a failed call.
#pragma once

#include <cstdint>

const char* statusText(int32_t status);
