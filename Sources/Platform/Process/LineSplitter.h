#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Cuts one stream of output into lines at byte level, so that a read that ends inside a line, or
// inside a multibyte character, loses nothing: the incomplete rest waits for the next piece.
// A line ends after a line feed or a carriage return (progress lines of rsync end in a carriage
// return alone); the terminator stays with its line.
class LineSplitter
{
public:
    // Adds a piece of the stream and returns the lines it completed, in order.
    QList<QByteArray> append(const QByteArray& piece);
    // The bytes of an unfinished last line (at the end of the stream), which are then forgotten.
    QByteArray takeRest();
    bool hasRest() const
    {
        return !m_rest.isEmpty();
    }

    // Decodes bytes as UTF-8; an invalid or incomplete sequence becomes U+FFFD and never stops
    // the decoding.
    static QString decode(const QByteArray& bytes);

private:
    QByteArray m_rest;
};
