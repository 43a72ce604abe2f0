#pragma once

#include <QByteArray>
#include <QString>

// File names as the system holds them (bytes) and as the program keeps them (text), without loss.
namespace FileNames {

// The bytes of a file name as the system gives them and the name as the program keeps it, without loss:
// valid UTF-8 reads as its characters, and each byte of a sequence that is not valid UTF-8 becomes the
// lone low surrogate U+DC80 + (byte - 0x80), which UTF-8 itself can never give. Encoding turns those
// surrogates back into their bytes and everything else into UTF-8, so that every name read from the
// disk names the same file again. Other lone surrogates (never read from a disk) encode as U+FFFD.
// A name kept in this form reaches the system only through encodeFileName: QFile::encodeName, QFileInfo,
// QDir and QFile would turn its escaped bytes into U+FFFD, which names another file.
QString decodeFileName(const QByteArray& bytes);
QByteArray encodeFileName(const QString& name);
// A file name as text for a log line: one line whatever the name holds, and never the same text for two
// names. Characters that print stand as they are; a backslash is doubled; a line feed, carriage return,
// tab, bell, backspace, form feed and vertical tab are written "\n", "\r", "\t", "\a", "\b", "\f", "\v";
// every other control, format, private-use or unassigned character, a line or paragraph separator, and
// every byte that belongs to no UTF-8 character, is written as its bytes in octal ("\377"). These are the
// archiver's escapes, so that its unescaping gives the bytes back.
QString printableName(const QByteArray& bytes);

// An absolute path (in the form above) with its symbolic links resolved, as the kernel resolves them,
// as far as it exists: the longest leading part that exists is taken through realpath on its bytes, and
// the rest, which cannot hold a link yet, follows it as written. "." and ".." components and repeated or
// trailing slashes are taken out first, as for any path given by hand. Empty for a relative path.
QString resolvedPath(const QString& path);

} // namespace FileNames
