#include "engine/image/ImageContext.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using kv::os::CalendarTime;

CalendarTime RoundTrip(const CalendarTime& t) {
    return NodeTime(t);
}

bool Same(const CalendarTime& a, const CalendarTime& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A node's time keeps every value of each calendar field's width (the field set
// to its widest value alone, so that it cannot spill into a neighbour either),
// and whole times come back unchanged.
TEST(NodeTime, CalendarFieldsComeBackUnchanged) {
    // year, month, day of week, day, hour, minute, second, milliseconds
    const uint16_t widest[8] = {65535, 15, 7, 31, 31, 63, 63, 1023};
    for (int field = 0; field < 8; ++field) {
        uint16_t v[8] = {};
        v[field] = widest[field];
        CalendarTime t;
        std::memcpy(&t, v, sizeof t);
        EXPECT_TRUE(Same(RoundTrip(t), t)) << "field " << field;
    }
    const CalendarTime times[] = {
        {},                                   // a node never given a time
        {1601, 1, 1, 1, 0, 0, 0, 0},          // a zero file time
        {30827, 12, 6, 31, 23, 59, 59, 999},  // the last a file time reaches
        {2026, 12, 3, 16, 8, 5, 60, 7},       // a leap second
    };
    for (const CalendarTime& t : times) EXPECT_TRUE(Same(RoundTrip(t), t)) << t.year;
}

}  // namespace
