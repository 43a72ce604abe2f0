#pragma once

#include "Platform/PropertyList/PListDict.h"
#include "Platform/PropertyList/PropertyList.h"

#include <QDir>
#include <QString>
#include <QVariantList>

#include <gtest/gtest.h>

// A template file with one template, "Pair", of two folders (as given: absolute or from the home
// folder), and one, "Zeta", of a folder that does not exist.
inline QString writeTemplates(const QString& folder, const QString& first, const QString& second)
{
    PListDict pair;
    pair.insert(QStringLiteral("directory"), QVariantList {first, second});
    pair.insert(QStringLiteral("icon"), QStringLiteral("VX_iTunes_small"));
    PListDict other;
    other.insert(QStringLiteral("directory"), QVariantList {QStringLiteral("/nowhere/at/all")});
    other.insert(QStringLiteral("icon"), QStringLiteral("VX_Documents_small"));
    PListDict root;
    root.insert(QStringLiteral("Zeta"), QVariant::fromValue(other));
    root.insert(QStringLiteral("Pair"), QVariant::fromValue(pair));
    const QString path = QDir(folder).filePath(QStringLiteral("TemplateContent.plist"));
    EXPECT_TRUE(PropertyList::writeFile(path, QVariant::fromValue(root)));
    return path;
}
