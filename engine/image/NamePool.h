// The names of a compilation's nodes and the source folders of its files, copied
// into large blocks that the compilation owns: no allocation (and no allocator
// overhead) per name, and addresses that stay put until the compilation is
// emptied. A name that an entry gives up (a replaced entry) stays in its block
// until then.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

class NamePool {
public:
    NamePool() = default;
    NamePool(const NamePool&) = delete;
    NamePool& operator=(const NamePool&) = delete;

    // Copies `wide`, then the bytes of `narrow` right behind it, into one piece
    // and returns its start; null when memory is short.
    const char16_t* Store(std::u16string_view wide, std::string_view narrow = {}) {
        // The narrow bytes fill whole units, so that the next piece stays aligned.
        const size_t units = wide.size() + (narrow.size() + 1) / 2;
        if (units == 0) return kEmpty;  // never null: null means failure
        char16_t* piece = Take(units);
        if (!piece) return nullptr;
        std::memcpy(piece, wide.data(), wide.size() * sizeof(char16_t));
        if (!narrow.empty()) std::memcpy(piece + wide.size(), narrow.data(), narrow.size());
        return piece;
    }

    // A copy of `text` with a terminating NUL; null when memory is short.
    const char16_t* StoreTerminated(std::u16string_view text) {
        char16_t* piece = Take(text.size() + 1);
        if (!piece) return nullptr;
        std::memcpy(piece, text.data(), text.size() * sizeof(char16_t));
        piece[text.size()] = 0;
        return piece;
    }

    // Frees every block: every piece handed out is gone.
    void Clear() {
        blocks_.clear();
        blocks_.shrink_to_fit();
        used_ = 0;
        capacity_ = 0;
    }

private:
    // 64 KiB: a block holds the names of about a thousand files, and stays below
    // the size from which the allocator maps each block on its own.
    static constexpr size_t kBlockUnits = 32768;
    static constexpr char16_t kEmpty[1] = {};

    // `units` free UTF-16 units, from the last block or a new one.
    char16_t* Take(size_t units) {
        if (units > capacity_ - used_) {
            const size_t size = std::max(units, kBlockUnits);
            std::unique_ptr<char16_t[]> block(new (std::nothrow) char16_t[size]);
            if (!block) return nullptr;
            try {
                blocks_.push_back(std::move(block));
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
            used_ = 0;
            capacity_ = size;
        }
        char16_t* piece = blocks_.back().get() + used_;
        used_ += units;
        return piece;
    }

    std::vector<std::unique_ptr<char16_t[]>> blocks_;
    size_t used_ = 0;      // units of the last block handed out
    size_t capacity_ = 0;  // units of the last block
};
