#pragma once

#include <QString>

#include <cstdint>
#include <optional>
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

    // A save writes one new stamp as the description of both project files, so that an item-tree file
    // and a header file of different saves (a save cut off between its two renames) are told apart.
    // Files of older saves have an empty description in both; every reader skips the description.
    static std::string makeSaveStamp();
    // The description of an existing project file of the given kind; nothing when it cannot be read.
    static std::optional<std::string> readDescription(const QString& path, uint32_t kind);

    // Both set the archive's m_nDataVersion to the sub-version; false when the archive raised an error.
    [[nodiscard]] bool save(CUDArch& archive);
    [[nodiscard]] bool load(CUDArch& archive);

    uint32_t m_nMagic;
    uint32_t m_nKind;
    int32_t m_nVersion;
    int32_t m_nSubVersion;
    std::string m_sDescription;
};
