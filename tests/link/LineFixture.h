// LineFixture.h - a fake D2XX with one device opened through the transport,
// for tests of the framing and the transport.
#ifndef LINEFIXTURE_H
#define LINEFIXTURE_H

#include <gtest/gtest.h>

#include "FakeD2xx.h"
#include "Ftdio.h"
#include "FrameLine.h"
#include "TestWake.h"
#include "qdxlink.h"

class FakeLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { fake::Reset(); }
    void TearDown() override
    {
        QDX_CloseDevice();
        if (port.isOpen())
            port.close();
        EXPECT_EQ(fake::Misuse(), 0) << "a call used a handle that was not open";
    }
    // A transport of the tests' own, beside the library's.
    Ftdio port;
};

class LineTest : public FakeLibraryTest {
protected:
    void SetUp() override
    {
        FakeLibraryTest::SetUp();
        device = &fake::AddDevice();
        ASSERT_TRUE(port.open(0));
    }
    fake::Device *device = nullptr;
};

#endif
