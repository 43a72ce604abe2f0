#pragma once

#include <QByteArray>
#include <QString>

// Path arithmetic on the stored names of projects and items, with the platform's classic rules: the
// last component of "/" is "/", a trailing "/" is not a component, joining onto "" gives the component.
namespace PathNames {

// The bytes of a file name as the system gives them and the name as the engine keeps it, without loss:
// valid UTF-8 reads as its characters, and each byte of a sequence that is not valid UTF-8 becomes the
// lone low surrogate U+DC80 + (byte - 0x80), which UTF-8 itself can never give. Encoding turns those
// surrogates back into their bytes and everything else into UTF-8, so that every name read from the
// disk names the same file again. Other lone surrogates (never read from a disk) encode as U+FFFD.
QString decodeFileName(const QByteArray& bytes);
QByteArray encodeFileName(const QString& name);
// A file name as text for a log line: one line whatever the name holds, and never the same text for two
// names. Characters that print stand as they are; a backslash is doubled; a line feed, carriage return,
// tab, bell, backspace, form feed and vertical tab are written "\n", "\r", "\t", "\a", "\b", "\f", "\v";
// every other control, format, private-use or unassigned character, a line or paragraph separator, and
// every byte that belongs to no UTF-8 character, is written as its bytes in octal ("\377"). These are the
// archiver's escapes, so that its unescaping gives the bytes back.
QString printableName(const QByteArray& bytes);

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

} // namespace PathNames
