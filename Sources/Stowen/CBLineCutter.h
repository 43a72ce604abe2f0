#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// Cuts the output of a pipeline into whole lines. Every stage and every stream of a stage keeps its
// own unfinished line, so pieces of different streams may interleave freely. Cutting happens on bytes;
// a whole line is then decoded as UTF-8 leniently (invalid bytes replaced), so a read that ends inside
// a character or a file name that is not UTF-8 loses nothing.
class CBLineCutter
{
public:
    // Whole lines completed by this piece, without the line feed. Blanks and line feeds in front of a
    // line are dropped, so empty lines never come out.
    QStringList feed(int toolCode, bool stdError, const QByteArray& piece);
    // The unfinished line of one stream, as bytes (empty when none).
    QByteArray pending(int toolCode, bool stdError) const;
    void clear();

private:
    static int key(int toolCode, bool stdError)
    {
        return toolCode * 2 + (stdError ? 1 : 0);
    }
    QHash<int, QByteArray> m_partial;
};
