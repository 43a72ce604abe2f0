/*
 * Reads and rewrites the shared preference dictionary, and reads the fallback domain's dictionary.
 * An update has a fixed order: readForUpdate() first, then the caller's changes, then write() with
 * the whole dictionary, and no write after the answer Unreadable. Problems met on the way to a
 * rewrite are reported as engine notices, while plain reads stay silent.
 */
#include "Stowen/Files/CPrefsFile.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Files/FileUtils.h"
#include "Platform/Paths/Paths.h"
#include "Platform/PropertyList/PropertyList.h"
#include "Stowen/Log/CLogRouter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

std::optional<PListDict> readDictionary(const QString& path)
{
    const std::optional<QVariant> value = PropertyList::readFile(path);
    // The type must match exactly: for a list or a string at the root, value<PListDict>() would
    // give an empty dictionary, which looks like a readable file without keys.
    if (!value || value->metaType().id() != qMetaTypeId<PListDict>()) {
        return std::nullopt;
    }
    return value->value<PListDict>();
}

} // namespace

QString CPrefsFile::path()
{
    return Paths::preferencesFile();
}

// The dictionary is assigned only for Readable; for the other two states it keeps what the caller
// had in it.
CPrefsFile::State CPrefsFile::read(PListDict* dict)
{
    const QString file = path();
    if (!FileUtils::entryExists(file)) {
        return State::Missing;
    }
    std::optional<PListDict> read = readDictionary(file);
    if (!read) {
        return State::Unreadable;
    }
    *dict = std::move(*read);
    return State::Readable;
}

CPrefsFile::State CPrefsFile::readForUpdate(PListDict* dict)
{
    const State state = read(dict);
    if (state != State::Unreadable) {
        return state;
    }
    QString aside;
    if (!FileUtils::moveAside(path(), &aside)) {
        CLogRouter::sendEngineNotice(
            QCoreApplication::translate("CPrefsFile",
                                        "The preference file \"%1\" cannot be read; it is left unchanged.")
                .arg(path()),
            TextInfoError);
        return State::Unreadable;
    }
    CLogRouter::sendEngineNotice(
        QCoreApplication::translate("CPrefsFile", "The preference file could not be read and was moved to \"%1\".")
            .arg(aside),
        TextInfoWarning);
    // The path is free now, so the caller goes on as if there had been no file.
    return State::Missing;
}

bool CPrefsFile::write(const PListDict& dict, QString* error)
{
    // A named local lasts until the function returns, so it spans both the folder creation and the
    // write.
    const FileUtils::UserFileRights userRights;
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QString reason;
    const bool written = PropertyList::writeFile(path(), QVariant::fromValue(dict), &reason);
    // Quitting writes several keys one after another: a file that cannot take them is said once, until
    // a write works again.
    static bool s_failureSaid = false;
    // The flag is shared by all callers: for fail, fail, success, fail, only the first and the
    // last failure send a notice.
    if (!written && !s_failureSaid) {
        s_failureSaid = true;
        CLogRouter::sendEngineNotice(
            QCoreApplication::translate("CPrefsFile", "The preferences could not be saved: %1.").arg(reason),
            TextInfoError);
    } else if (written) {
        s_failureSaid = false;
    }
    if (error) {
        *error = reason;
    }
    return written;
}

QString CPrefsFile::domainName()
{
    return Bundle::main().infoString(QStringLiteral("Pref identifier"));
}

std::optional<PListDict> CPrefsFile::readDomain()
{
    const QString domain = domainName();
    if (domain.isEmpty()) {
        return std::nullopt;
    }
    return readDictionary(Paths::domainFile(domain));
}

// Looks at the stored type only, so the string "1" is not a number, while a boolean counts as one.
bool CPrefsFile::isNumber(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

bool CPrefsFile::isString(const QVariant& value)
{
    return value.metaType().id() == QMetaType::QString;
}
