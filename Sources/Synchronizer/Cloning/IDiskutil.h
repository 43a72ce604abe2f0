#pragma once

#include <QMap>
#include <QString>

// Asks the "diskutil" tool in the bundle's resources about one mounted volume and keeps the facts of
// the last volume asked. The tool answers with lines of the form "Key: value".
class IDiskutil
{
public:
    static IDiskutil& sharedDiskutil();
    IDiskutil();

    // Runs "diskutil info <mount point>" as the user. False when the tool is missing, no mount point is
    // given or the tool cannot be run; the facts are then empty.
    bool getDiskInfo(const QString& mountPoint);
    // The fact, or null when the last answer had none.
    QString strForKey(const QString& key) const;
    // "Bootable" is "Is bootable", or "OS Can Be Installed" is "Yes".
    bool isBootable() const;
    // The upper-cased file-system name ("File System", else "File System Personality").
    QString fileSystem() const;
    bool isHFSp() const;
    bool isCaseSensitive() const;
    // The file system keeps owners, modes, links, hard links and devices ("Unix Metadata: Yes").
    bool keepsUnixMetadata() const;
    QString volumeUUID() const;

    QString diskutilTollPath() const
    {
        return m_toolPath;
    }
    bool findDiskutil() const;
    // Tests point the tool elsewhere.
    void setToolPath(const QString& path);

    const QMap<QString, QString>& facts() const
    {
        return m_resultDict;
    }
    void setFacts(const QMap<QString, QString>& facts)
    {
        m_resultDict = facts;
    }

    // The facts of one answer: key before the first ":", value after it with blanks trimmed; lines
    // without ":", with an empty key or an empty value are skipped; a later key replaces an earlier one.
    static QMap<QString, QString> parseAnswer(const QByteArray& answer);

private:
    bool m_diskUtilFound = false;
    QMap<QString, QString> m_resultDict;
    QString m_toolPath;
};
