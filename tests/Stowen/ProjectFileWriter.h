/*
 * Produces project files of a chosen data version, so that reading them can be tested without
 * stored samples. write() builds the main file from a header, a block for the project's properties
 * and the item tree, and on request a second header file beside it. The same properties() serves
 * both files, and tree() calls item() for the folder and the file in it. The version decides which
 * fields appear, and since fields are written without names, their order and types are the format.
 */
#pragma once

#include "Stowen/Files/CBackupFileHeader.h"
#include "Stowen/Files/CUDArch.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/CBackupItem.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace modeltest {

inline const QDateTime kWriterBuilt = QDateTime::fromMSecsSinceEpoch(1236450600000); // 2009-03-07 18:30:00 UTC
// 2009-03-02 13:20:00 UTC, five days and some hours before kWriterBuilt.
inline const QDateTime kWriterModified = QDateTime::fromMSecsSinceEpoch(1236000000000);

// Writes a pair of project files in the layout of a data version, as its writers did: a project
// "Legacy" with two archives and /data/Docs holding one file. A newer writer's fields of its own may
// follow those this code knows.
struct LegacyWriter
{
    // Fields are added from versions 3, 8, 15 and 16 on; up to 13 the main file holds the
    // properties too.
    int version;
    // Bytes a newer writer put after the fields this code knows: at the end of the project's block, and of
    // every item's block.
    QByteArray afterProperties = {};
    QByteArray afterItemFields = {};
    bool scheduled = false;
    // Left invalid, it is written as no date.
    QDateTime next = {};

    // The casts choose the stream operator and with it the type stored. Dropping one, or moving a
    // field, shifts what a reader finds in the fields after it.
    void properties(CUDArch& a, const QString& name) const
    {
        a << name << int32_t(1) << QString() << QStringLiteral("old/dest");
        if (version >= 3) {
            a << QStringLiteral("Old Disk") << int32_t(1) << QStringLiteral("old/dest") << QString() << false;
        }
        if (version >= 8) {
            a << QStringLiteral("/media/old");
        }
        a << int32_t(CBMethodIncremental) << true << uint64_t(0) << uint32_t(3) << QStringLiteral("*.bak") << scheduled
          << int32_t(CBSchedDaily) << int16_t(20) << int16_t(0) << int16_t(1) << int16_t(15);
        a << kWriterBuilt << QString();
        // Has to equal the number of names in the loop below.
        a << uint32_t(2);
        for (const char* file : {"full20090101120000x.tgz", "incr20090201120000x.tgz"}) {
            a << QString::fromLatin1(file);
            if (version >= 15) {
                a << int32_t(1) << QStringLiteral("old/dest") << QString();
            }
        }
        a << uint8_t(0); // no colour
        // No date is a lone zero byte. A set date is the byte 8 followed by seconds as a double:
        // 1236450600000 ms becomes 1236450600.0, and milliseconds would stay as the fraction.
        if (next.isValid()) {
            a << uint8_t(8) << double(next.toMSecsSinceEpoch()) / 1000.0;
        } else {
            a << uint8_t(0);
        }
        a << int32_t(CBCryptBlowfish);
        const auto digest = CBackup::passwordDigest(QStringLiteral("old"));
        a.Write(digest.data(), 16);
        a << true;
        a << QStringLiteral("00000000-1111-1222-3333-444444444444");
        // Comes last in the block, so the known fields keep their places; with the default empty
        // array nothing is added.
        a.Write(afterProperties.constData(), uint32_t(afterProperties.size()));
    }
    void item(CUDArch& a, uint32_t flags, const QDateTime& lastBackup, uint64_t size) const
    {
        a.BeginBlock(3);
        a << kWriterModified << size << flags;
        // A folder has no such pair, so the flags written just before tell a reader whether to
        // expect it.
        if (!(flags & CBackupItem::FlagFolder)) {
            a << uint32_t(0) << uint32_t(0);
        }
        a << lastBackup;
        if (version >= 15) {
            const unsigned char history[4] = {1, 0, 3, 0};
            a << uint32_t(1);
            a.Write(history, 4);
        }
        if (version >= 16) {
            a << false;
        }
        a.Write(afterItemFields.constData(), uint32_t(afterItemFields.size()));
        a.EndBlock();
    }
    // /data/Docs holding one file.
    void tree(CUDArch& a) const
    {
        // Nesting carries the hierarchy: the outer block holds a count of 1, the path, the
        // folder's item block and then a block of the same kind for its children. That inner block
        // holds a count of 1, "file" and its item block. Each count must match the entries that
        // follow.
        a.BeginBlock(2);
        a << uint32_t(1) << QStringLiteral("/data/Docs");
        item(a, CBackupItem::FlagFolder | CBackupItem::FlagExists | CBackupItem::FlagIncludedByDefault, QDateTime(), 0);
        a.BeginBlock(2);
        a << uint32_t(1) << QStringLiteral("file");
        // Midnight in local time, unlike the two constants above; the day lies between those in
        // the two archive names.
        item(a, CBackupItem::FlagExists | CBackupItem::FlagIncludedByDefault, QDateTime(QDate(2009, 1, 15), QTime(0, 0)), 77);
        a.EndBlock();
        a.EndBlock();
    }
    bool write(const QString& bif, bool withHeaderFile) const
    {
        {
            // Closed explicitly so that a failed write is reported, and destroyed at the end of
            // this scope before the header file is begun.
            CUDArch a(bif, CUDArch::WriteMain);
            CBackupFileHeader header(CBackupFileHeader::kMagic, CBackupFileHeader::kKindMain, version);
            if (!a.isOpen() || !header.save(a)) {
                return false;
            }
            a.BeginBlock(1);
            // From version 14 on this block stays empty but is still written, so the tree keeps
            // its position. The properties are then in the header file alone, and withHeaderFile =
            // false leaves them out altogether.
            if (version <= 13) {
                properties(a, QStringLiteral("Legacy"));
            }
            a.EndBlock();
            tree(a);
            if (!a.Close()) {
                return false;
            }
        }
        if (!withHeaderFile) {
            return true;
        }
        // The path is derived from bif, so the two files form a pair; the kind in the header tells
        // them apart.
        CUDArch h(VXProjectHeaderFileName(bif), CUDArch::WriteHeader);
        CBackupFileHeader header(CBackupFileHeader::kMagic, CBackupFileHeader::kKindHeader, version);
        if (!h.isOpen() || !header.save(h)) {
            return false;
        }
        h.BeginBlock(1);
        properties(h, QStringLiteral("Legacy"));
        h.EndBlock();
        return h.Close();
    }
};

} // namespace modeltest
