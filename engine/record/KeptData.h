// What a recording must leave alone: the blocks that hold data of the sessions
// the disc keeps. Those are the recorded tracks of a disc recorded in sessions
// (a reader still finds every earlier session at its start) and the files an
// imported session brings into the new one (the new trees point at their old
// blocks). Before anything is written, the set-up checks that none of the blocks
// the recording will write is one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/image/ImageContext.h"

// A run of blocks and what it holds, for the refusal's text.
struct BlockRange {
    uint32_t first = 0;
    uint32_t count = 0;
    std::u16string what;  // e.g. file "old.txt", track 2
};

// The first pair of a written and a kept range that share a block; false when
// none do. Empty ranges share nothing.
bool FindOverlap(const std::vector<BlockRange>& writes, const std::vector<BlockRange>& kept,
                 const BlockRange** write, const BlockRange** hit);

// The blocks of the files the compilation imported from the disc.
std::vector<BlockRange> ImportedExtents(const ImageContext* ctx);

// Refuses a recording before anything is written: error 1 with `text` as its
// message, which also goes to the trace log.
void RefuseRecording(ImageContext* ctx, const std::u16string& text);

// The set-up's check, once the session's place (sessionStartLba) and size are
// known: false, with the recording refused, when a block it would write holds
// data of a kept session.
bool CheckKeptData(ImageContext* ctx);
