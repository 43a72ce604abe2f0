#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// What a test reads and sets of files beyond their data, through the system's own tools.
namespace AccessListFacts {

// Runs a program to its end and gives its standard output; ok tells whether it exited 0.
QByteArray outputOf(const QString& program, const QStringList& arguments, bool* ok = nullptr);
// The access control list of a file as getfacl prints it, without the line that names the file.
QByteArray aclOf(const QString& path);
// Adds the entries of spec (setfacl's form) to a file's list, or to a folder's default list.
bool setAcl(const QString& spec, const QString& path, bool defaults = false);
// The permission bits of the entry itself (a link is not followed).
mode_t modeOf(const QString& path);

} // namespace AccessListFacts
