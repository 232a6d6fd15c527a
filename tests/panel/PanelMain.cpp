#include <gtest/gtest.h>

#include <cstdlib>

#include <vcl/Forms.h>

#ifndef _WIN32
#include "QtRuntimeDir.h"
#endif

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifndef _WIN32
    // Qt: the offscreen platform unless the environment names another.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const QtRuntimeDir runtimeDir;
#endif
    Application->Initialize();
    return RUN_ALL_TESTS();
}
