/*
 * Cuts at each terminator byte and carries the unfinished tail in m_rest from one append() to the
 * next.
 */
#include "Platform/Process/LineSplitter.h"

#include <QStringDecoder>

QList<QByteArray> LineSplitter::append(const QByteArray& piece)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < piece.size(); ++i) {
        char c = piece.at(i);
        if (c != '\n' && c != '\r') {
            continue;
        }
        // With "ab" held, the piece "c\r\nd" gives "abc\r", then "\n" as a line of its own, and
        // keeps "d".
        QByteArray line = m_rest + piece.mid(start, i + 1 - start);
        m_rest.clear();
        lines.append(line);
        start = i + 1;
    }
    m_rest += piece.mid(start);
    return lines;
}

QByteArray LineSplitter::takeRest()
{
    QByteArray rest;
    rest.swap(m_rest);
    return rest;
}

QString LineSplitter::decode(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}
