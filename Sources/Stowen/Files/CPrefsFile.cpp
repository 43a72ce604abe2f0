#include "Stowen/Files/CPrefsFile.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Paths/Paths.h"
#include "Platform/PropertyList/PropertyList.h"
#include "Stowen/Log/CLogRouter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>

namespace {

std::optional<PListDict> readDictionary(const QString& path)
{
    const std::optional<QVariant> value = PropertyList::readFile(path);
    if (!value || value->metaType().id() != qMetaTypeId<PListDict>()) {
        return std::nullopt;
    }
    return value->value<PListDict>();
}

bool existsAsEntry(const QString& path)
{
    // A dangling link is an entry too.
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Renames without ever replacing an entry of the new name.
bool renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name.
    if (::link(src.constData(), dst.constData()) != 0) {
        return false;
    }
    return ::unlink(src.constData()) == 0;
}

bool moveAside(const QString& path, QString* newPath)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    for (int n = 0; n < 100; ++n) {
        QString candidate = path + QStringLiteral(".unreadable-") + stamp;
        if (n > 0) {
            candidate += QStringLiteral("_%1").arg(n);
        }
        if (existsAsEntry(candidate)) {
            continue;
        }
        if (renameNoReplace(path, candidate)) {
            *newPath = candidate;
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

} // namespace

QString CPrefsFile::path()
{
    return Paths::preferencesFile();
}

CPrefsFile::State CPrefsFile::read(PListDict* dict)
{
    const QString file = path();
    if (!existsAsEntry(file)) {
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
    if (!moveAside(path(), &aside)) {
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
    return State::Missing;
}

bool CPrefsFile::write(const PListDict& dict, QString* error)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    return PropertyList::writeFile(path(), QVariant::fromValue(dict), error);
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
