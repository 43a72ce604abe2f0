/*
 * Fills, writes, reads and checks the opening fields of a project file, and makes the stamp kept
 * in its description. Saving and loading use the same field order, and both hand the sub-version
 * to the archive, whose date reader picks its format by it, so the header must be handled before
 * any dates that follow.
 */
#include "Stowen/Files/CBackupFileHeader.h"

#include "Stowen/Files/CUDArch.h"

#include <QRandomGenerator>

CBackupFileHeader::CBackupFileHeader()
    : CBackupFileHeader(kMagic, kKindMain, kCurrentSubVersion)
{
}

CBackupFileHeader::CBackupFileHeader(uint32_t magic, uint32_t kind, int32_t subVersion)
    : m_nMagic(magic)
    , m_nKind(kind)
    , m_nVersion(1)
    , m_nSubVersion(subVersion)
{
}

bool CBackupFileHeader::save(CUDArch& archive)
{
    archive.m_nDataVersion = m_nSubVersion;
    try {
        archive << m_nMagic << m_nKind << m_nVersion << m_nSubVersion;
        archive.WriteStdString(m_sDescription);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool CBackupFileHeader::load(CUDArch& archive)
{
    try {
        archive >> m_nMagic >> m_nKind >> m_nVersion >> m_nSubVersion;
        archive.m_nDataVersion = m_nSubVersion;
        archive.ReadStdString(m_sDescription);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::string CBackupFileHeader::makeSaveStamp()
{
    // Four 32-bit words give 16 random bytes, so the stamp is "save " plus 32 hex digits, 37
    // characters in all.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QByteArray bytes(reinterpret_cast<const char*>(words), sizeof words);
    return "save " + bytes.toHex().toStdString();
}

std::optional<std::string> CBackupFileHeader::readDescription(const QString& path, uint32_t kind)
{
    CUDArch archive(path, kind == kKindHeader ? CUDArch::ReadHeader : CUDArch::ReadMain);
    if (!archive.isOpen()) {
        return std::nullopt;
    }
    CBackupFileHeader header;
    // load() accepts whatever magic and kind it reads, so both are checked here.
    if (!header.load(archive) || header.m_nMagic != kMagic || header.m_nKind != kind) {
        return std::nullopt;
    }
    return header.m_sDescription;
}
