/*
 * Builds the command lines for making and restoring archives as plain string lists; nothing is run
 * here. A caller takes one snapshot of the tool paths and hands it to the build or restore
 * function, which picks one to three stages by two choices: encrypted or not, split or not. The
 * stages form a pipe, args1 into args2 into args3, and unused vectors stay empty. Both directions
 * go through the same mode and encryption helpers, which keeps the settings for writing and
 * reading an archive alike. The only changeable state is the compressor override.
 */
#include "Stowen/Tasks/CArchiveToolArgs.h"

#include "Platform/Bundle/Bundle.h"
#include "Stowen/Model/CBackup.h"
#include "Stowen/Registry/CBackupContainer.h"

#include <QFileInfo>

namespace {

// The row of the project model's table for a `CBCryptMethod`, or null for an unknown method.
const CBCryptMethodInfo* rowOf(int method)
{
    for (const CBCryptMethodInfo& row : cryptMethodTable) {
        if (row.method == method) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

const QString& CArchiveToolArgs::passwordSource()
{
    static const QString source = QStringLiteral("fd:3");
    return source;
}

namespace {

// Without a value the installed compressor is used. An empty string counts as a value and forces
// the archiver's own gzip.
std::optional<QString> g_compressorOverride;

} // namespace

QString CArchiveToolArgs::parallelCompressor()
{
    if (g_compressorOverride) {
        return *g_compressorOverride;
    }
    // A fixed path: the archiver hands it to the shell, so it is never looked up or taken from outside.
    static const QString installed = [] {
        // Runs once per process, on the first call without an override, so a compressor installed
        // later is noticed only after a restart.
        const QString path = QStringLiteral("/usr/bin/pigz");
        const QFileInfo info(path);
        return info.isFile() && info.isExecutable() ? path : QString();
    }();
    return installed;
}

void CArchiveToolArgs::setParallelCompressor(const std::optional<QString>& path)
{
    g_compressorOverride = path;
}

CArchiveToolArgs::Tools CArchiveToolArgs::tools()
{
    const CBackupContainer& registry = CBackupContainer::m_globalBackupContainer;
    return Tools{registry.getTarTool(),
                 registry.getOpensslTool(),
                 registry.getSplitTool(),
                 Bundle::main().resourcePath(QStringLiteral("vx2_cat")),
                 parallelCompressor()};
}

QStringList CArchiveToolArgs::archiverMode(const Tools& tools, char operation, bool compressed, bool toFile)
{
    // tar refuses two different compression choices, so the letter z is dropped when a compressor
    // is named by option: "-czvvf" with the archiver's own gzip, "-cvvf" with a parallel one.
    const bool parallel = compressed && !tools.compressor.isEmpty();
    // The f has to be the last letter, as tar takes the next argument for the archive. Callers
    // therefore put the path or "-" right behind the mode, at index 2.
    QString mode = QStringLiteral("-%1%2vv%3")
                       .arg(QLatin1Char(operation))
                       .arg(compressed && !parallel ? QStringLiteral("z") : QString())
                       .arg(toFile ? QStringLiteral("f") : QString());
    return QStringList{tools.archiver, mode};
}

QString CArchiveToolArgs::cipherName(int cryptMethod)
{
    const CBCryptMethodInfo* row = rowOf(cryptMethod);
    return row && row->cipher ? QString::fromLatin1(row->cipher) : QString();
}

QString CArchiveToolArgs::cryptExtension(int cryptMethod)
{
    const CBCryptMethodInfo* row = rowOf(cryptMethod);
    return row && row->extension ? QString::fromLatin1(row->extension) : QString();
}

QString CArchiveToolArgs::splitSizeArgument(quint64 limitKB, quint64 reserveKB)
{
    // A reserve above one eighth of the limit is ignored. With a limit of 20000, a reserve of 2500
    // is kept and gives 17496k, while 2501 is dropped and gives 19996k.
    if (static_cast<double>(limitKB) * 0.125 < static_cast<double>(reserveKB)) {
        reserveKB = 0;
    }
    // The comparison also keeps the unsigned subtraction from wrapping. Small limits are used
    // whole: 1024 stays 1024k, while 1025 without a reserve becomes 1021k.
    const quint64 size = limitKB > reserveKB + 1024 ? limitKB - reserveKB - 4 : limitKB;
    return QStringLiteral("%1k").arg(size);
}

QStringList CArchiveToolArgs::encryption(const Tools& tools, const QString& cipher, const QStringList& files)
{
    QStringList args{tools.encryption, cipher};
    // These come directly after the cipher, and the restore counts on that position when it gives
    // the index for the archive path.
    args << files;
    args << QStringLiteral("-md") << QStringLiteral("md5");
    // Blowfish lives in openssl's legacy provider; without it the tool fails after writing a header.
    if (cipher == QLatin1String("bf")) {
        // Naming a provider stops openssl from loading the default one by itself, so that one must
        // be named too, or MD5 would not be found.
        args << QStringLiteral("-provider") << QStringLiteral("legacy") << QStringLiteral("-provider")
             << QStringLiteral("default");
    }
    args << QStringLiteral("-pass") << passwordSource();
    return args;
}

QStringList CArchiveToolArgs::decryption(const Tools& tools, const QString& cipher)
{
    return encryption(tools, cipher, {QStringLiteral("-d")});
}

CArchiveToolArgs::Vectors CArchiveToolArgs::build(const Tools& tools,
                                                  bool compressed,
                                                  const QString& cipher,
                                                  const QString& splitSize,
                                                  const QString& archive,
                                                  const QString& list,
                                                  const QStringList& transforms)
{
    // With a later stage the archiver writes to standard output ("-"), and the last stage creates
    // the file or volumes instead.
    const bool pipeline = !cipher.isEmpty() || !splitSize.isEmpty();
    // Options go before -T: tar applies them only to the names read after them.
    Vectors v;
    v.args1 = archiverMode(tools, 'c', compressed, true);
    v.args1 << (pipeline ? QStringLiteral("-") : archive);
    if (compressed && !tools.compressor.isEmpty()) {
        v.args1 << QStringLiteral("--use-compress-program=%1").arg(tools.compressor);
    }
    for (const QString& transform : transforms) {
        v.args1 << QStringLiteral("--transform=%1").arg(transform);
    }
    if (!transforms.isEmpty()) {
        v.args1 << QStringLiteral("--show-transformed-names");
    }
    // The T takes the next argument as its file, so the list has to follow at once. The P keeps a
    // leading "/" in the stored names.
    v.args1 << QStringLiteral("--no-recursion") << QStringLiteral("--ignore-failed-read") << QStringLiteral("-PT")
            << list;
    // Used only when a split size is given. It reads standard input and appends three letters to
    // the prefix, which allows 26 * 26 * 26 = 17576 volumes.
    const QStringList splitter{tools.splitter,
                               QStringLiteral("-b"),
                               splitSize,
                               QStringLiteral("-a"),
                               QStringLiteral("3"),
                               QStringLiteral("-"),
                               archive + QLatin1Char('.')};
    if (!cipher.isEmpty() && splitSize.isEmpty()) {
        v.args2 = encryption(tools, cipher, {QStringLiteral("-salt"), QStringLiteral("-out"), archive});
    } else if (cipher.isEmpty() && !splitSize.isEmpty()) {
        v.args2 = splitter;
    } else if (!cipher.isEmpty()) {
        // Without -out the encrypted stream goes to standard output, where the splitter picks it
        // up.
        v.args2 = encryption(tools, cipher, {QStringLiteral("-salt")});
        v.args3 = splitter;
    }
    return v;
}

CArchiveToolArgs::Vectors CArchiveToolArgs::restore(const Tools& tools,
                                                    bool compressed,
                                                    const QString& cipher,
                                                    bool split,
                                                    bool fromTree,
                                                    const QString& list,
                                                    const QString& exclusions,
                                                    const QStringList& exclusionNames)
{
    // Never -P on extraction, and names taken literally: no member lands outside the target folder.
    auto archiver = [&](bool fromFile) {
        QStringList args = archiverMode(tools, 'x', compressed, true);
        if (!fromFile) {
            args << QStringLiteral("-");
        }
        if (compressed && !tools.compressor.isEmpty()) {
            args << QStringLiteral("--use-compress-program=%1").arg(tools.compressor);
        }
        if (fromTree) {
            args << QStringLiteral("--no-recursion");
        }
        // tar applies the matching options to the patterns that come after them, so this one and
        // --anchored must stay ahead of -X and --exclude.
        args << QStringLiteral("--no-wildcards");
        if (!exclusions.isEmpty() || !exclusionNames.isEmpty()) {
            args << QStringLiteral("--anchored");
        }
        if (!exclusions.isEmpty()) {
            args << QStringLiteral("-X") << exclusions;
        }
        for (const QString& name : exclusionNames) {
            args << QStringLiteral("--exclude=%1").arg(name);
        }
        args << QStringLiteral("-T") << list;
        return args;
    };

    // In each branch mainTaskIndex is the position of the archiver's stage, and archivePathIndex
    // is where the path goes in args1, so both must change along with the vectors.
    Vectors v;
    if (!split && cipher.isEmpty()) {
        v.args1 = archiver(true);
        v.mainTaskIndex = 0;
        v.archivePathIndex = 2;
    } else if (!split) {
        // The vector starts as tool, cipher, -in, -d. Inserting the archive at index 3 puts it
        // between -in and -d, as the value of -in.
        v.args1 = encryption(tools, cipher, {QStringLiteral("-in"), QStringLiteral("-d")});
        v.args2 = archiver(false);
        v.mainTaskIndex = 1;
        v.archivePathIndex = 3;
    } else if (cipher.isEmpty()) {
        v.args1 = QStringList{tools.volumeReader};
        v.args2 = archiver(false);
        v.mainTaskIndex = 1;
        v.archivePathIndex = 1;
    } else {
        v.args1 = QStringList{tools.volumeReader};
        v.args2 = decryption(tools, cipher);
        v.args3 = archiver(false);
        v.mainTaskIndex = 2;
        v.archivePathIndex = 1;
    }
    return v;
}
