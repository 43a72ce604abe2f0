/*
 * Formats sizes and command lines for display and logging, and reads or writes single preference
 * keys through CPrefsFile. The typed loaders and savers all pass through the QVariant versions, so
 * the handling of missing and unreadable files is decided there once. Apart from the function kit
 * number, no state is kept between calls.
 */
#include "Stowen/Registry/ICommon.h"

#include "Platform/PropertyList/PListDict.h"
#include "Stowen/Files/CPrefsFile.h"

namespace {

int g_currentFunctionKit = 0;

const QString kMaskedArgument = QStringLiteral("*********");

bool isPasswordOption(const QString& arg)
{
    return arg == QLatin1String("-k") || arg == QLatin1String("-pass") || arg == QLatin1String("-kfile");
}

} // namespace

int ICommon::currentFunctionKit()
{
    return g_currentFunctionKit;
}

void ICommon::setCurrentFunctionKit(int kit)
{
    g_currentFunctionKit = kit;
}

QString ICommon::sizeDescriptionWithFileSize(quint64 size)
{
    if (size < 1048576) {
        // Adding 1023 before the integer division rounds up: 1 byte gives "1 KB" and 1025 bytes
        // give "2 KB", while 0 stays "0 KB".
        return QStringLiteral("%1 KB").arg((size + 1023) / 1024);
    }
    return QString::asprintf("%.1f MB", double(size) / 1048576.0);
}

QString ICommon::spaceToString(double size)
{
    // The unit is chosen before rounding, so 1536 gives "1.50 KB" but 1048575 gives "1024.00 KB"
    // rather than "1.00 MB".
    if (size < 1024.0) {
        return QString::asprintf("%.0lf B", size);
    }
    if (size < 1048576.0) {
        return QString::asprintf("%.2lf KB", size / 1024.0);
    }
    if (size < 1073741824.0) {
        return QString::asprintf("%.2lf MB", size / 1048576.0);
    }
    return QString::asprintf("%.2lf GB", size / 1073741824.0);
}

bool ICommon::isTigetCurrent()
{
    return false;
}

QString ICommon::commandLineFromArgsArray(const QStringList& args)
{
    if (args.isEmpty()) {
        return QString();
    }
    const bool openssl = args.first().endsWith(QLatin1String("openssl"));
    QString line = QLatin1String("");
    for (qsizetype i = 0; i < args.size(); ++i) {
        // For "/usr/bin/openssl", "enc", "-k", "abc", "-d", both "abc" and "-d" are masked: the
        // first follows a password option, the second is last. The last argument of an openssl
        // call is hidden whatever it holds. Index 0, the program itself, always shows.
        const bool secret = (i > 0 && isPasswordOption(args.at(i - 1))) || (openssl && i > 0 && i == args.size() - 1);
        line += QLatin1String("  ");
        line += secret ? kMaskedArgument : args.at(i);
    }
    return line;
}

QVariant ICommon::loadMainPrefValueForKey(const QString& key)
{
    PListDict dict;
    // Only a missing file leads on to the fallback domain. A readable file that lacks the key does
    // not, so the two sources are never mixed.
    switch (CPrefsFile::read(&dict)) {
    case CPrefsFile::State::Readable:
        return dict.value(key);
    case CPrefsFile::State::Unreadable:
        return QVariant();
    case CPrefsFile::State::Missing:
        break;
    }
    if (const std::optional<PListDict> domain = CPrefsFile::readDomain()) {
        return domain->value(key);
    }
    return QVariant();
}

bool ICommon::loadMainPrefValueForKey(const QString& key, bool* value)
{
    const QVariant stored = loadMainPrefValueForKey(key);
    // Anything that is not a number leaves value untouched, so a caller can set its default
    // beforehand and ignore the result.
    if (!CPrefsFile::isNumber(stored)) {
        return false;
    }
    *value = stored.toBool();
    return true;
}

bool ICommon::loadMainPrefValueForKey(const QString& key, int* value)
{
    const QVariant stored = loadMainPrefValueForKey(key);
    if (!CPrefsFile::isNumber(stored)) {
        return false;
    }
    *value = stored.toInt();
    return true;
}

bool ICommon::saveMainPrefValue(const QVariant& value, const QString& key)
{
    if (!value.isValid()) {
        return false;
    }
    PListDict dict;
    // The whole dictionary is read first because write() gets all of it; the other keys survive
    // only by being carried along. A missing file is no obstacle here.
    if (CPrefsFile::readForUpdate(&dict) == CPrefsFile::State::Unreadable) {
        return false;
    }
    dict.insert(key, value);
    return CPrefsFile::write(dict);
}

bool ICommon::saveMainPrefBoolValue(bool value, const QString& key)
{
    return saveMainPrefValue(QVariant(value), key);
}

bool ICommon::saveMainPrefIntValue(int value, const QString& key)
{
    return saveMainPrefValue(QVariant(qint64(value)), key);
}
