#pragma once

#include <cstdint>

// One change of an item's per-archive history: from archive archiveIndex on (until the next entry) the
// item had this state. Bit 0: written into that archive's list; bit 1: existed on disk at that build;
// bit 2: at that build the name stood for another kind of entry (file, folder, link) than at the build
// before, so that earlier archives hold an older form of it. Entries differ in their low two bits, or
// start a new form.
struct CBIHistoryState
{
    uint16_t archiveIndex = 0;
    uint16_t state = 0;

    static constexpr uint16_t InArchive = 0x1;
    static constexpr uint16_t OnDisk = 0x2;
    static constexpr uint16_t NewForm = 0x4;

    bool operator==(const CBIHistoryState&) const = default;
};
