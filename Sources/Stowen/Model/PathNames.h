#pragma once

#include "Platform/Files/FileNames.h"

#include <QByteArray>
#include <QString>

// Path arithmetic on the stored names of projects and items, with the platform's classic rules: the
// last component of "/" is "/", a trailing "/" is not a component, joining onto "" gives the component.
namespace PathNames {

// The lossless form of file names, shared with the platform layer, which reads names from the mount table
// and fstab.
using FileNames::decodeFileName;
using FileNames::encodeFileName;
using FileNames::printableName;

QString lastComponent(const QString& path);
QString deletingLastComponent(const QString& path);
QString appendingComponent(const QString& folder, const QString& component);
// The last "." extension of the last component ("" when none); extensions of "." names count too.
QString extension(const QString& path);
QString deletingExtension(const QString& path);

// A name that may become one path component read from outside (project files, archive listings): not
// empty, no "/" or NUL, not "." or "..". Other bytes are allowed: real files may hold line feeds.
bool isSafeComponent(const QString& name);
// A project name, which names files and folders: a safe component without control characters.
bool isValidProjectName(const QString& name);
// An absolute path read from a project file: begins with "/", holds no NUL and no "." or ".."
// component.
bool isSafeAbsolutePath(const QString& path);
// Whether an absolute path is the folder or lies below it, at a component boundary ("/a/bc" is not
// within "/a/b"); every absolute path is within "/".
bool isWithin(const QString& folder, const QString& path);

} // namespace PathNames
