/*
 * Runs each test against a temporary home by pointing the XDG variables into it, and undoes this
 * afterwards. SetUp saves the old environment before changing it, and TearDown puts it back
 * together with the main bundle, the log router and the static preferences. A derived fixture that
 * overrides either method has to call the one here as well. The helpers read and write the
 * preference file, plain files and a small bundle for the test.
 */
#pragma once

#include "Platform/Bundle/Bundle.h"
#include "Platform/PropertyList/PListDict.h"
#include "Platform/PropertyList/PropertyList.h"
#include "Stowen/Registry/CBackupContainer.h"
#include "Stowen/Log/CLogRouter.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

// Gives each test its own data and config folders (so the application-support folder, the preference
// file and the fallback domain start empty) and puts the process-wide preferences back to their defaults.
class PrefsTestHome : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failure ends SetUp here, before the environment is touched.
        ASSERT_TRUE(m_home.isValid());
        m_oldData = qgetenv("XDG_DATA_HOME");
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        setDataHome(m_home.filePath(QStringLiteral("data")));
        QDir().mkpath(m_home.filePath(QStringLiteral("config")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
        resetStatics();
    }

    void TearDown() override
    {
        // A variable that was unset comes back as empty, which the XDG base directory
        // specification treats as unset.
        qputenv("XDG_DATA_HOME", m_oldData);
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
        Bundle::setMainBundlePath(QStringLiteral(VX_BUNDLE_DIR));
        CLogRouter::setMainRouter(nullptr);
        resetStatics();
    }

    // Called before and after each test, so neither an earlier test nor a later one sees values
    // left in these statics.
    static void resetStatics()
    {
        CBackupContainer::setUseCustomTmpFolder(false);
        CBackupContainer::setCustomTmpFolderPath(QStringLiteral("/tmp"));
        CBackupContainer::setKeepLogFilesCount(50);
    }

    // A test may call this again to move its data folder: TearDown restores the value saved in
    // SetUp, not the one before the last call.
    void setDataHome(const QString& path)
    {
        QDir().mkpath(path);
        qputenv("XDG_DATA_HOME", QFile::encodeName(path));
    }

    QString home() const
    {
        return m_home.path();
    }

    static QString prefsPath()
    {
        return CBackupContainer::getAppSupportPath() + QStringLiteral("/VX2Prefs.plist");
    }

    static bool writePrefs(const PListDict& dict)
    {
        // The folder may not exist yet in a fresh home, and the file is written inside it.
        QDir().mkpath(CBackupContainer::getAppSupportPath());
        return PropertyList::writeFile(prefsPath(), QVariant::fromValue(dict));
    }

    static PListDict readPrefs()
    {
        const std::optional<QVariant> value = PropertyList::readFile(prefsPath());
        // A missing or unreadable file gives an empty dictionary, the same as a file with no keys.
        return value ? value->value<PListDict>() : PListDict();
    }

    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static bool writeAll(const QString& path, const QByteArray& data)
    {
        // Parent folders are not created here, so the folder of path must exist; an existing file
        // is truncated.
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    }

    // A bundle of our own whose information holds the given keys.
    QString makeBundle(const PListDict& info)
    {
        // The name is fixed, so a second call in one test writes its keys over the first bundle's.
        const QString bundle = m_home.filePath(QStringLiteral("Test.app"));
        QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
        PropertyList::writeFile(bundle + QStringLiteral("/Contents/Info.plist"), QVariant::fromValue(info));
        Bundle::setMainBundlePath(bundle);
        return bundle;
    }

private:
    // Removes the folder when the fixture is destroyed, which is after TearDown has run.
    QTemporaryDir m_home;
    QByteArray m_oldData;
    QByteArray m_oldConfig;
};
