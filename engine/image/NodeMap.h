// A value for some of the compilation's nodes, found by the node's address.
//
// One array of slots with linear probing: no allocation per entry and one
// cache line per look-up, which matters when every file of a large
// compilation has an entry (its Rock Ridge attributes) that is set while the
// folders are read and looked up twice while the directories are made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

template <typename Value>
class NodeMap {
public:
    const Value* Find(const void* key) const {
        if (used_ == 0) return nullptr;
        for (size_t i = Home(key);; i = (i + 1) & Mask()) {
            if (slots_[i].key == key) return &slots_[i].value;
            if (!slots_[i].key) return nullptr;
        }
    }

    // Sets the value of `key` (a non-null address), adding it when it has none.
    void Set(const void* key, const Value& value) {
        if ((used_ + 1) * 4 > slots_.size() * 3) Grow();
        size_t i = Home(key);
        while (slots_[i].key && slots_[i].key != key) i = (i + 1) & Mask();
        if (!slots_[i].key) ++used_;
        slots_[i] = {key, value};
    }

    void Erase(const void* key) {
        if (used_ == 0) return;
        size_t hole = Home(key);
        while (slots_[hole].key != key) {
            if (!slots_[hole].key) return;
            hole = (hole + 1) & Mask();
        }
        // Moves back every later slot of the run that may no longer be found
        // past the hole: one whose home is not cyclically in (hole, at].
        for (size_t at = (hole + 1) & Mask(); slots_[at].key; at = (at + 1) & Mask()) {
            const size_t home = Home(slots_[at].key);
            const bool stays =
                hole < at ? (home > hole && home <= at) : (home > hole || home <= at);
            if (stays) continue;
            slots_[hole] = slots_[at];
            hole = at;
        }
        slots_[hole] = Slot{};
        --used_;
    }

    void Clear() {
        slots_.clear();
        used_ = 0;
    }
    size_t Size() const { return used_; }
    bool Empty() const { return used_ == 0; }

private:
    struct Slot {
        const void* key = nullptr;
        Value value{};
    };
    std::vector<Slot> slots_;  // a power of two long, at most three quarters used
    size_t used_ = 0;

    size_t Mask() const { return slots_.size() - 1; }
    // Nodes lie at regular distances in blocks of a few each: a single
    // multiplication leaves such addresses in runs that collide, so the
    // address is mixed whole (the finaliser of splitmix64).
    size_t Home(const void* key) const {
        uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(key));
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        return size_t(h ^ (h >> 31)) & Mask();
    }

    void Grow() {
        std::vector<Slot> old(slots_.empty() ? 16 : slots_.size() * 2);
        old.swap(slots_);
        used_ = 0;
        for (const Slot& s : old)
            if (s.key) Set(s.key, s.value);
    }
};
