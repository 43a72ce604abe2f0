/*
 * Joins each arriving piece to the bytes its stream left over, hands out the lines that are now
 * complete and keeps the rest under the same key.
 */
#include "Stowen/CBLineCutter.h"

QStringList CBLineCutter::feed(int toolCode, bool stdError, const QByteArray& piece)
{
    QStringList lines;
    QByteArray text = m_partial.take(key(toolCode, stdError));
    text.append(piece);

    qsizetype pos = 0;
    const qsizetype size = text.size();
    while (pos < size) {
        while (pos < size && (text[pos] == ' ' || text[pos] == '\n')) {
            ++pos;
        }
        if (pos >= size) {
            break;
        }
        const qsizetype end = text.indexOf('\n', pos);
        if (end < 0) {
            // take() removed the old remainder, so the tail is stored anew: "ab\ncd" gives "ab"
            // and keeps "cd".
            m_partial.insert(key(toolCode, stdError), text.mid(pos));
            break;
        }
        lines.append(QString::fromUtf8(text.constData() + pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

QByteArray CBLineCutter::pending(int toolCode, bool stdError) const
{
    return m_partial.value(key(toolCode, stdError));
}

void CBLineCutter::clear()
{
    m_partial.clear();
}
