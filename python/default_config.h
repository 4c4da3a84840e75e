// The shipped configuration the module uses when none is given.
#pragma once

#include <string>

// "platform1" of the installed share/soravel/config, found relative to where
// the module itself was loaded from; in the build tree the source tree's.
std::string defaultConfigDir();
