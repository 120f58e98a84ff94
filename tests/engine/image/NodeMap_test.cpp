#include "engine/image/NodeMap.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <unordered_map>

namespace {

// Random sets and erasures over nodes of one block store (addresses at regular
// distances, as the compilation's are), checked against a standard map after
// every step: erasing from the middle of a run of collisions must leave every
// other key findable, through growths and with the table full to its limit.
TEST(NodeMap, AgreesWithAStandardMapThroughSetsErasuresAndGrowths) {
    struct Node {
        char bytes[80];
    };
    std::deque<Node> nodes(5000);
    NodeMap<uint32_t> map;
    std::unordered_map<const void*, uint32_t> expected;
    std::mt19937 random(7);
    for (uint32_t step = 0; step < 60000; ++step) {
        const void* key = &nodes[random() % (step < 30000 ? nodes.size() : 300)];
        if (random() % 3 == 0) {
            map.Erase(key);
            expected.erase(key);
        } else {
            map.Set(key, step);
            expected[key] = step;
        }
        ASSERT_EQ(map.Size(), expected.size()) << step;
        if (step % 997 != 0) continue;
        for (const Node& n : nodes) {
            auto e = expected.find(&n);
            const uint32_t* found = map.Find(&n);
            ASSERT_EQ(found != nullptr, e != expected.end()) << step;
            if (found) {
                ASSERT_EQ(*found, e->second) << step;
            }
        }
    }
    map.Clear();
    EXPECT_TRUE(map.Empty());
    EXPECT_EQ(map.Find(&nodes[0]), nullptr);
    map.Erase(&nodes[0]);  // nothing to erase in an empty table
}

}  // namespace
