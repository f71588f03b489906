// Coding: a completed coding record for tests, from its type, sample rate, mode and bit rate.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "codec/CodingParams.h"

namespace kestrel::test {

// A record as a user would choose it, completed: codingRate 0 takes the
// type's default rate; shortFrames as CodingParams::Complete has it.
inline CodingParams Coding(int32_t type, int samplerate, int32_t mode, int32_t codingRate = 0,
                           int32_t direction = 0, bool shortFrames = true) {
    CodingParams c = CodingParams::Cleared();
    c.CodingType = type;
    c.Samplerate = samplerate;
    c.DeviceMode = mode;
    c.CodingRate = codingRate;
    c.Direction = direction;
    EXPECT_TRUE(c.Complete(shortFrames, codingRate != 0));
    return c;
}

}  // namespace kestrel::test
