#pragma once

#include "Platform/PropertyList/PListDict.h"

#include <QPixmap>
#include <QString>
#include <QStringList>

#include <optional>

// The content templates of the application bundle ("TemplateContent.plist"): named sets of folders that
// the user adds to a project in one step, each with an icon. Read once, when the tool is made.
class ITemplateTool
{
public:
    ITemplateTool();
    // Reads the templates from the given file instead of the bundle's (tests).
    explicit ITemplateTool(const QString& plistPath);

    int count() const;
    // The name at index in the file's own key order; null out of range.
    QString templateName(int index) const;
    // The template's folders as stored ("~" not expanded); empty when the file or the template is missing.
    QStringList templateContent(const QString& name) const;
    int templateContentCount(const QString& name) const;
    // One folder with "~" expanded to the home folder.
    QString templateContent(const QString& name, int index) const;
    QPixmap templateIcon(const QString& name) const;
    QString templateIconName(const QString& name) const;

    static QString expandTilde(const QString& path);

private:
    void read(const QString& path);

    std::optional<PListDict> m_templateContent;
    QString m_homeDir;
};
