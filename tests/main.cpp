#include "base/ProcessEnd.h"

#include <gtest/gtest.h>

int wmain(int argc, wchar_t** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Servers, sinks and WinINet leave threads behind: the test program ends as Updater.exe does.
    EndProcessNow(static_cast<UINT>(RUN_ALL_TESTS()));
}
