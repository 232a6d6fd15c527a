#include <gtest/gtest.h>

#include <cstdlib>

#include <vcl/Forms.h>

#include "QtRuntimeDir.h"

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const QtRuntimeDir runtimeDir;
    Application->Initialize();
    return RUN_ALL_TESTS();
}
