/*
 * Checks that failure text is the type name, a colon and the message, with std::bad_alloc reported
 * under its own mapped name, and that an exception remembers the source line that constructed it.
 */
#include "common/Errors.h"

#include <gtest/gtest.h>

#include <new>

using namespace vantorel;

TEST(Errors, FailureTextIsTypeNameColonMessage) {
    try {
        throw InvalidDataException("Truncated FITS header");
    } catch (...) {
        EXPECT_EQ(CurrentFailureText(), "InvalidDataException: Truncated FITS header");
    }
    EXPECT_EQ(FailureText(NotSupportedException("BITPIX 64")), "NotSupportedException: BITPIX 64");
    EXPECT_EQ(FailureTypeName(std::bad_alloc()), "OutOfMemoryException");
    EXPECT_EQ(NotSupportedException("x").Kind(), FailureKind::NotSupported);
}

TEST(Errors, RecordsWhereItWasThrown) {
    // The exception has to be constructed on the very next line; anything put between the two
    // makes the expected number wrong.
    const int line = __LINE__ + 1;
    IOException error("File not found");
    EXPECT_EQ(error.Where().line(), static_cast<unsigned>(line));
    EXPECT_NE(std::string(error.Where().file_name()).find("ErrorsTest.cpp"), std::string::npos);
}
