// Before the first sorvCreate the process's log level is 0: nothing is logged.
// Runs as a process of its own so that no earlier handle has set a level.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "soravel.h"

namespace {

TEST(FirstHandle, NullCreateIsSilentUntilAHandleSetsALevel) {
    LogCapture capture;
    EXPECT_EQ(sorvCreate(nullptr), nullptr);
    EXPECT_EQ(sorvUninit(nullptr), SORV_STATUS_INVALID_PARAM);
    EXPECT_EQ(capture.text(), "");

    SorvCreateParams params{2, false, nullptr};
    void* handle = sorvCreate(&params);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(sorvCreate(nullptr), nullptr);
    EXPECT_EQ(capture.text(), "W/Soravel: [undefine    ] sorvCreate      33: check cond 'params != nullptr' failed!\n");
    EXPECT_EQ(sorvDestory(handle), 0);
}

}  // namespace
