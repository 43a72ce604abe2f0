#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Whether a password opens an encrypted archive, found out before anything is extracted from it.
//
// The archive's first bytes are decrypted by the encryption tool, which gets the password as every
// encryption stage does (on descriptor 3, never in its arguments or environment), and must begin as
// the archiver's output does: a gzip stream for a compressed archive, a tar header block otherwise. A
// wrong password turns them into noise that is neither.
class CArchivePasswordCheck
{
public:
    enum Result
    {
        Opens,
        DoesNotOpen,
        // The check could not tell (the archive could not be read, it is not in the tool's salted form,
        // the tool did not run): the restore goes on as before, and the tools say what is wrong.
        Unknown,
    };

    // How much of the encrypted archive is read.
    static constexpr qsizetype kProbeSize = 64 * 1024;

    // files: the archive, or the volumes of a split archive in order. decryption: the encryption tool's
    // argument vector that reads standard input and writes standard output, "-pass fd:3" last.
    static Result
    check(const QStringList& decryption, const QStringList& files, bool compressed, const QString& password);

    // The verdict on the first bytes of a decrypted archive.
    static Result judgeBeginning(const QByteArray& plain, bool compressed);
};
