/*
 * Reads archive file names and finds or deletes the files behind them. Names are taken apart from
 * the right: split extension, encryption extension, tar extension, then a base that is tried in
 * the current form and after that in the older one. Volume numbers become letter suffixes through
 * a base 26 conversion, which the counting, searching and deleting functions share. Paths are
 * examined with lstat, so a symbolic link stands for itself and not for its target.
 */
#include "Stowen/Model/CBArchivePath.h"

#include "Stowen/Model/CBackup.h"
#include "Stowen/Model/PathNames.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

namespace {

bool isTarExtension(const QString& piece)
{
    return piece == QLatin1String("tgz") || piece == QLatin1String("tar");
}

bool isCryptExtension(const QString& piece)
{
    for (const CBCryptMethodInfo& row : cryptMethodTable) {
        // Rows without an extension are skipped, since a null pointer has no text to compare.
        if (row.extension && piece == QLatin1String(row.extension)) {
            return true;
        }
    }
    return false;
}

bool allDigits(QStringView text)
{
    // Only ASCII digits pass, whereas QChar::isDigit would also take digits of other scripts. An
    // empty text is no number.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return !text.isEmpty();
}

// "N-N-N" with fields of exactly the given widths.
bool readTriple(QStringView text, int w1, int w2, int w3, unsigned& a, unsigned& b, unsigned& c)
{
    // The length is tested first because at() needs a valid index. Widths 4, 2, 2 demand ten
    // characters with dashes at 4 and 7, as in 2024-03-09.
    if (text.size() != w1 + w2 + w3 + 2 || text.at(w1) != QLatin1Char('-') || text.at(w1 + 1 + w2) != QLatin1Char('-')) {
        return false;
    }
    const QStringView f1 = text.mid(0, w1);
    const QStringView f2 = text.mid(w1 + 1, w2);
    const QStringView f3 = text.mid(w1 + w2 + 2, w3);
    if (!allDigits(f1) || !allDigits(f2) || !allDigits(f3)) {
        return false;
    }
    a = f1.toUInt();
    b = f2.toUInt();
    c = f3.toUInt();
    return true;
}

// Stores the date and time in parts when they are in range; leaves parts alone otherwise.
bool takeDateTime(CBArchiveNameParts& parts,
                  unsigned year,
                  unsigned month,
                  unsigned day,
                  unsigned hour,
                  unsigned minute,
                  unsigned second)
{
    // Each field is checked by itself: hour 24 is accepted, and the day is not compared with the
    // length of its month.
    if (year == 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 59) {
        return false;
    }
    parts.year = year;
    parts.month = month;
    parts.day = day;
    parts.hour = hour;
    parts.minute = minute;
    parts.second = second;
    return true;
}

bool parseCurrentForm(const QString& base, CBArchiveNameParts& parts)
{
    // <prefix>_<project>_<YYYY-MM-DD>_<HH-MM-SS>, read from the end.
    const qsizetype len = base.size();
    // The tail _YYYY-MM-DD_HH-MM-SS takes 20 characters, and a prefix character and its underscore
    // make 22, which leaves an empty project name possible.
    if (len < 22 || base.at(len - 9) != QLatin1Char('_') || base.at(len - 20) != QLatin1Char('_')) {
        return false;
    }
    // The first underscore ends the prefix and the one at len - 20 ends the project, so
    // underscores between them belong to the project. In full_My_Docs_2024-03-09_12-30-05 the
    // length is 32, the two stand at 4 and 12, and the project is My_Docs.
    const qsizetype prefixEnd = base.indexOf(QLatin1Char('_'));
    if (prefixEnd <= 0 || prefixEnd >= len - 20) {
        return false;
    }
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readTriple(QStringView(base).mid(len - 19, 10), 4, 2, 2, year, month, day)
        || !readTriple(QStringView(base).mid(len - 8, 8), 2, 2, 2, hour, minute, second)
        || !takeDateTime(parts, year, month, day, hour, minute, second)) {
        return false;
    }
    parts.CBMethodPrefix = base.left(prefixEnd);
    parts.projectName = base.mid(prefixEnd + 1, len - 20 - (prefixEnd + 1));
    return true;
}

bool parseOlderForm(const QString& base, CBArchiveNameParts& parts)
{
    // Four characters of prefix, fourteen digits of date and time, then at least one character.
    if (base.size() < 19 || !allDigits(QStringView(base).mid(4, 14))) {
        return false;
    }
    const QStringView digits = QStringView(base).mid(4, 14);
    const unsigned year = digits.mid(0, 4).toUInt();
    const unsigned month = digits.mid(4, 2).toUInt();
    const unsigned day = digits.mid(6, 2).toUInt();
    const unsigned hour = digits.mid(8, 2).toUInt();
    const unsigned minute = digits.mid(10, 2).toUInt();
    const unsigned second = digits.mid(12, 2).toUInt();
    if (!takeDateTime(parts, year, month, day, hour, minute, second)) {
        return false;
    }
    parts.CBMethodPrefix = base.left(4);
    parts.projectName = QStringLiteral("");
    return true;
}

bool hasPrefix(const QString& name, QLatin1String prefix)
{
    // The whole name has to parse, so a file that merely begins with the prefix letters does not
    // count.
    const std::optional<CBArchiveNameParts> parts = archiveFileNameParse(name);
    return parts && parts->CBMethodPrefix == prefix;
}

bool pathExists(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool removeFileIfPresent(const QString& path)
{
    struct stat info;
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &info) != 0) {
        return true; // missing files are skipped
    }
    // Folders are refused and never emptied. For a symbolic link, unlink takes away the link and
    // leaves its target.
    if (S_ISDIR(info.st_mode)) {
        return false;
    }
    return ::unlink(native.constData()) == 0;
}

} // namespace

std::optional<CBArchiveNameParts> archiveFileNameParse(const QString& path)
{
    const QString name = PathNames::lastComponent(path).trimmed();
    const QStringList pieces = name.split(QLatin1Char('.'));
    if (pieces.size() < 2) {
        return std::nullopt;
    }
    CBArchiveNameParts parts;
    parts.splitExt = QStringLiteral("");
    parts.encryptExt = QStringLiteral("");
    qsizetype i = pieces.size() - 1;
    // Whatever stands last and is neither a tar nor an encryption extension is taken as the split
    // extension, without checking its form; callers that need a volume count use
    // extToSplittedArcCount.
    if (!isTarExtension(pieces.at(i)) && !isCryptExtension(pieces.at(i))) {
        parts.splitExt = pieces.at(i);
        --i;
    }
    // The test on i keeps piece 0 for the base. For x.zip the split step has already brought i to
    // 0, so the name is rejected below.
    if (i >= 1 && isCryptExtension(pieces.at(i))) {
        parts.encryptExt = pieces.at(i);
        --i;
    }
    if (i < 1 || !isTarExtension(pieces.at(i))) {
        return std::nullopt;
    }
    parts.tarExt = pieces.at(i);
    // Joining the remaining pieces with dots restores a project name that contained dots.
    const QString base = pieces.mid(0, i).join(QLatin1Char('.')).trimmed();
    if (!parseCurrentForm(base, parts) && !parseOlderForm(base, parts)) {
        return std::nullopt;
    }
    return parts;
}

bool isArchiveFileFull(const QString& name)
{
    return hasPrefix(name, QLatin1String("full"));
}

bool isArchiveFileIncremental(const QString& name)
{
    return hasPrefix(name, QLatin1String("incr"));
}

bool isArchiveFileVersioned(const QString& name)
{
    return hasPrefix(name, QLatin1String("vers"));
}

int extToSplittedArcCount(const QString& extension)
{
    if (!extension.startsWith(QLatin1String("cnt"))) {
        return 0;
    }
    const QStringView digits = QStringView(extension).mid(3);
    if (!allDigits(digits)) {
        return 0;
    }
    bool ok = false;
    // A number too large for uint clears ok, and one above INT32_MAX fails the comparison; both
    // give 0, the same answer as for a name that is not split.
    const uint value = digits.toUInt(&ok);
    return ok && value <= uint(INT32_MAX) ? int(value) : 0;
}

bool isArchiveFileSplited(const QString& name)
{
    return extToSplittedArcCount(PathNames::extension(name)) != 0;
}

bool isFileCompressed(const QString& name)
{
    QString rest = PathNames::lastComponent(name);
    while (true) {
        // Extensions are peeled off from the right until tgz or tar decides, so X.tgz.cnt3 is
        // compressed: cnt3 is passed over and tgz answers.
        const QString ext = PathNames::extension(rest);
        if (ext.isEmpty()) {
            return false;
        }
        if (ext == QLatin1String("tgz")) {
            return true;
        }
        if (ext == QLatin1String("tar")) {
            return false;
        }
        rest = PathNames::deletingExtension(rest);
    }
}

int getCryptMethodFromFileName(const QString& name)
{
    int method = 0;
    QString rest = PathNames::lastComponent(name);
    while (true) {
        const QString ext = PathNames::extension(rest);
        if (ext.isEmpty()) {
            return method;
        }
        for (const CBCryptMethodInfo& row : cryptMethodTable) {
            // The walk goes on after a match, so if several extensions name a method, the leftmost
            // one, reached last, decides.
            if (row.extension && ext == QLatin1String(row.extension)) {
                method = row.method;
            }
        }
        rest = PathNames::deletingExtension(rest);
    }
}

namespace {

constexpr int kSplitterSuffixLetters = 3;

qint64 suffixCount(int width)
{
    qint64 count = 1;
    for (int i = 0; i < width; ++i) {
        count *= 26;
    }
    return count;
}

// Volume n's suffix as the splitter writes it, for every n below 26^width.
QString splitterSuffix(int n, int width)
{
    QString suffix(width, QLatin1Char('a'));
    // Filled from the last letter backwards: n = 28 with width 3 gives c (28 % 26 = 2), then b
    // (1), then a, so "abc".
    for (int i = width - 1; i >= 0; --i) {
        suffix[i] = QLatin1Char(char('a' + n % 26));
        n /= 26;
    }
    return suffix;
}

} // namespace

QString getMultivolumeArchiveExtensionByNumber(int n, int width)
{
    // The upper limit on width keeps the count of suffixes within int: 26^6 is 308915776.
    if (n < 0 || width <= 0 || width > 6) {
        return QStringLiteral("");
    }
    // For width 3 the count is 17576, so 17566 ("zzq") is the last number that gets a suffix.
    if (n > suffixCount(width) - 10) {
        return QStringLiteral("");
    }
    return splitterSuffix(n, width);
}

QStringList getVolumesBeyondNames(const QString& name, const QString& folder)
{
    QStringList found;
    if (name.isEmpty() || folder.isEmpty()) {
        return found;
    }
    const int count = int(suffixCount(kSplitterSuffixLetters));
    // Runs down from "zzz" and stops at the first number that has a regular suffix, so just the
    // nine from "zzr" to "zzz" are tested. Gaps do not end the search, and prepending returns the
    // paths in ascending order.
    for (int n = count - 1; n >= 0 && getMultivolumeArchiveExtensionByNumber(n, kSplitterSuffixLetters).isEmpty();
         --n) {
        const QString path =
            PathNames::appendingComponent(folder, name + QLatin1Char('.') + splitterSuffix(n, kSplitterSuffixLetters));
        if (pathExists(path)) {
            found.prepend(path);
        }
    }
    return found;
}

int getExistentArchiveFilesNumber(const QString& name, const QString& folder, bool multiVolume)
{
    // Only null strings give -1; an empty but non-null string goes on to the file test.
    if (name.isNull() || folder.isNull()) {
        return -1;
    }
    if (!multiVolume) {
        return pathExists(PathNames::appendingComponent(folder, name)) ? 1 : 0;
    }
    // Volumes are tested in their order; the first one missing ends the archive.
    int count = 0;
    // Volumes after a gap are not counted: with aaa, aab and aad present the result is 2. Running
    // out of suffixes ends the loop as well.
    while (true) {
        const QString suffix = getMultivolumeArchiveExtensionByNumber(count, 3);
        if (suffix.isEmpty() || !pathExists(PathNames::appendingComponent(folder, name + QLatin1Char('.') + suffix))) {
            return count;
        }
        ++count;
    }
}

bool deleteArcFiles(const QString& folder, const QString& recordedName)
{
    // Checked before any path is built, so a recorded name cannot lead the deletion out of folder.
    if (folder.isEmpty() || !PathNames::isSafeComponent(recordedName)) {
        return false;
    }
    const int volumes = extToSplittedArcCount(PathNames::extension(recordedName));
    bool ok = true;
    if (volumes > 0) {
        const QString base = PathNames::deletingExtension(recordedName);
        for (int i = 0; i < volumes; ++i) {
            const QString suffix = getMultivolumeArchiveExtensionByNumber(i, 3);
            // Ends the loop when suffixes run out, which also bounds the work for a huge recorded
            // count.
            if (suffix.isEmpty()) {
                break;
            }
            // The removal stands left of && so that it still runs after an earlier failure.
            // X.tgz.cnt3 tries X.tgz.aaa, X.tgz.aab and X.tgz.aac; a volume already gone counts as
            // success.
            ok = removeFileIfPresent(PathNames::appendingComponent(folder, base + QLatin1Char('.') + suffix)) && ok;
        }
        return ok;
    }
    return removeFileIfPresent(PathNames::appendingComponent(folder, recordedName));
}

bool isPathBundle(const QString& path)
{
    static const QStringList s_extensions = {QStringLiteral("app"),
                                             QStringLiteral("bundle"),
                                             QStringLiteral("framework"),
                                             QStringLiteral("plugin"),
                                             QStringLiteral("kext"),
                                             QStringLiteral("pkg"),
                                             QStringLiteral("palette"),
                                             QStringLiteral("band")};
    const QString ext = PathNames::extension(path);
    // Judged by the name alone, in either letter case; the disk is not consulted, so a plain file
    // named x.app also qualifies.
    return !ext.isEmpty() && s_extensions.contains(ext, Qt::CaseInsensitive);
}
