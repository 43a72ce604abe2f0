#pragma once

#include <cstdint>
#include <string>

class CUDArch;

// The fixed header at offset 0 of each project file, outside any block.
class CBackupFileHeader
{
public:
    static constexpr uint32_t kMagic = 0x42545220; // "BTR "
    static constexpr uint32_t kKindMain = 0x42494E20; // "BIN "
    static constexpr uint32_t kKindHeader = 0x48445220; // "HDR "
    static constexpr int32_t kCurrentSubVersion = 16;

    // "BTR ", "BIN ", version 1, sub-version 16, empty description.
    CBackupFileHeader();
    // Version 1 and an empty description.
    CBackupFileHeader(uint32_t magic, uint32_t kind, int32_t subVersion);

    // Both set the archive's m_nDataVersion to the sub-version; false when the archive raised an error.
    [[nodiscard]] bool save(CUDArch& archive);
    [[nodiscard]] bool load(CUDArch& archive);

    uint32_t m_nMagic;
    uint32_t m_nKind;
    int32_t m_nVersion;
    int32_t m_nSubVersion;
    std::string m_sDescription;
};
