#pragma once

#include <QString>
#include <QVariant>

// The application bundle "<Name>.app/Contents/{Info.plist,MacOS,Resources}" and the values of its
// bundle information, read with libplist.
class Bundle
{
public:
    // The bundle of the running program, found from its executable (…/Contents/MacOS/<program>).
    static const Bundle& main();
    // Test programs live outside the bundle: they name the bundle to use as the main one.
    static void setMainBundlePath(const QString& bundlePath);

    explicit Bundle(const QString& bundlePath);

    bool isValid() const; // Info.plist was found and read
    QString bundlePath() const;
    QString contentsPath() const;
    QString executableFolder() const; // Contents/MacOS
    QString resourcesPath() const; // Contents/Resources
    QString resourcePath(const QString& name) const;
    // A help page inside the help folder that the bundle information names among the resources
    // (CFBundleHelpBookFolder). A folder entry that is missing or climbs out with ".." is replaced by
    // `defaultFolder`; with that empty too the page is looked for among the resources themselves.
    QString helpPagePath(const QString& page, const QString& defaultFolder = QString()) const;
    QString infoPlistPath() const;

    QVariant infoValue(const QString& key) const;
    QString infoString(const QString& key) const;
    QString identifier() const; // CFBundleIdentifier
    QString version() const; // CFBundleVersion

private:
    QString m_bundlePath;
    QVariant m_info;
};
