/*
 * Prints a Status in hexadecimal when a GoogleTest check fails, and shortens the checks for
 * STATUS_OK.
 */
#pragma once

#include <ostream>

#include <gtest/gtest.h>

#include "norl3d/core/status.h"

namespace norl3d {

inline void PrintTo(Status status, std::ostream* out) { *out << "status 0x" << std::hex << status.bits() << std::dec; }

}  // namespace norl3d

// Being variadic, it takes expressions with bare commas.
#define EXPECT_OK(...) EXPECT_EQ((__VA_ARGS__), ::norl3d::STATUS_OK)
#define ASSERT_OK(...) ASSERT_EQ((__VA_ARGS__), ::norl3d::STATUS_OK)
