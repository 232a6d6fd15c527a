// Test entry for the widget tests: the application object created the way
// the program does; on the Qt backend the offscreen platform unless told
// otherwise.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vcl/Forms.h"

#ifndef _WIN32
#include "QtRuntimeDir.h"
#endif

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Tests that need a process of their own start this program anew
    // rather than fork one that has a toolkit (and its threads) running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifndef _WIN32
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const QtRuntimeDir runtimeDir;
#endif
    Application->Initialize();
    return RUN_ALL_TESTS();
}
