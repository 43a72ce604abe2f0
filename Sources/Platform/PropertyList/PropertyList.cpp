#include "Platform/PropertyList/PropertyList.h"

#include "Platform/Files/FileUtils.h"
#include "Platform/PropertyList/PListDict.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QtDebug>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <plist/plist.h>

namespace {

// Seconds between the Unix epoch and the property-list reference date, 2001-01-01 00:00:00 UTC.
constexpr qint64 kReferenceDateOffset = 978307200;
// Property lists larger than this are not ours; refusing them keeps a corrupt size from exhausting memory.
constexpr qint64 kMaxFileSize = 256 * 1024 * 1024;
// No file the system writes nests deeper than this; a deeper one is refused as damaged before libplist
// sees it, since its reader and writer recurse once per level and end the process on a deep enough file.
constexpr int kMaxDepth = 64;

struct PlistDeleter
{
    void operator()(plist_t node) const
    {
        plist_free(node);
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

QString takeCString(char* text)
{
    QString result = QString::fromUtf8(text);
    std::free(text);
    return result;
}

void setError(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
}

QVariant toVariant(plist_t node, int depth, QString* error, bool* ok, bool* dropped);

// libplist keeps a date as a double and hands it out as 32-bit seconds and microseconds; a date beyond
// that range comes out as the smallest seconds value or with microseconds outside a second. Such a date
// could never be written again, so it is dropped where it is read rather than kept in a wrong form.
bool isWritableDate(int32_t sec, int32_t usec)
{
    return sec != std::numeric_limits<int32_t>::min() && usec >= 0 && usec < 1000000;
}

void noteDroppedDate()
{
    qWarning().noquote() << QStringLiteral("A date outside the range a property list can hold was dropped on reading.");
}

// libplist asserts (and so aborts the process) when a string or key it hands out holds a NUL byte, and
// drops the bytes after one silently elsewhere. Such a file is damaged: it is refused before any value is
// read. XML may hold no NUL character at all; a parsed tree whose strings or keys hold one shows it in
// its XML form, which writes every string with its full length.
bool holdsNul(plist_t root)
{
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    if (!xml) {
        return true;
    }
    const bool found = std::memchr(xml, 0, length) != nullptr;
    plist_to_xml_free(xml);
    return found;
}

// Whether the arrays and dictionaries of an XML list nest deeper than kMaxDepth, by a bounded scan of
// its tags (comments, CDATA sections, declarations and processing instructions are skipped; text holds
// no "<" of its own).
bool xmlNestsTooDeeply(const QByteArray& data)
{
    const char* const begin = data.constData();
    const char* const end = begin + data.size();
    auto skipPast = [&](const char* from, const char* terminator) {
        const size_t length = std::strlen(terminator);
        const char* found =
            static_cast<const char*>(memmem(from, size_t(end - from), terminator, length));
        return found ? found + length : end;
    };
    auto startsWith = [&](const char* at, const char* text) {
        const size_t length = std::strlen(text);
        return size_t(end - at) >= length && std::memcmp(at, text, length) == 0;
    };
    auto isNameEnd = [&](const char* at) {
        return at == end || *at == '>' || *at == '/' || *at == ' ' || *at == '\t' || *at == '\n' || *at == '\r';
    };
    int depth = 0;
    for (const char* p = begin; p < end;) {
        p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
        if (!p) {
            break;
        }
        if (startsWith(p, "<!--")) {
            p = skipPast(p + 4, "-->");
            continue;
        }
        if (startsWith(p, "<![CDATA[")) {
            p = skipPast(p + 9, "]]>");
            continue;
        }
        if (startsWith(p, "<?")) {
            p = skipPast(p + 2, "?>");
            continue;
        }
        const bool closing = p + 1 < end && p[1] == '/';
        const char* name = p + (closing ? 2 : 1);
        const char* tagEnd = static_cast<const char*>(std::memchr(name, '>', size_t(end - name)));
        if (!tagEnd) {
            break;
        }
        const bool container = (startsWith(name, "array") && isNameEnd(name + 5))
            || (startsWith(name, "dict") && isNameEnd(name + 4));
        if (container) {
            if (closing) {
                --depth;
            } else if (tagEnd[-1] != '/' && ++depth > kMaxDepth) {
                return true;
            }
        }
        p = tagEnd + 1;
    }
    return false;
}

// A binary list as stored: its bytes, the trailer's sizes and the offset table, read with every index
// and length checked against the data.
class BinaryLayout
{
public:
    explicit BinaryLayout(const QByteArray& data)
        : m_bytes(reinterpret_cast<const uchar*>(data.constData()))
        , m_size(uint64_t(data.size()))
    {
        if (m_size < 8 + 32) {
            return;
        }
        m_trailer = m_size - 32;
        m_offsetSize = m_bytes[m_trailer + 6];
        m_refSize = m_bytes[m_trailer + 7];
        m_valid = readBig(m_trailer + 8, 8, &m_objects) && readBig(m_trailer + 16, 8, &m_top)
            && readBig(m_trailer + 24, 8, &m_table) && m_offsetSize > 0 && m_offsetSize <= 8 && m_refSize > 0
            && m_refSize <= 8 && m_table <= m_trailer && m_objects <= (m_trailer - m_table) / m_offsetSize;
    }

    bool isValid() const
    {
        return m_valid;
    }
    uint64_t objects() const
    {
        return m_objects;
    }
    uint64_t top() const
    {
        return m_top;
    }
    uchar byteAt(uint64_t at) const
    {
        return m_bytes[at];
    }
    uint64_t end() const
    {
        return m_trailer;
    }

    bool readBig(uint64_t at, unsigned width, uint64_t* value) const
    {
        if (width == 0 || width > 8 || at > m_size || m_size - at < width) {
            return false;
        }
        uint64_t result = 0;
        for (unsigned i = 0; i < width; ++i) {
            result = (result << 8) | m_bytes[at + i];
        }
        *value = result;
        return true;
    }
    // Where object index starts.
    bool objectAt(uint64_t index, uint64_t* at) const
    {
        return index < m_objects && readBig(m_table + index * m_offsetSize, m_offsetSize, at) && *at < m_trailer;
    }
    // The element count of the object at at (its marker's low bits, or an integer object after it when
    // they are all set) and where its elements start, each unit bytes long.
    bool elements(uint64_t at, uint64_t unit, uint64_t* count, uint64_t* start) const
    {
        *count = m_bytes[at] & 0x0F;
        *start = at + 1;
        if (*count == 0x0F) {
            if (*start >= m_trailer || (m_bytes[*start] >> 4) != 0x1) {
                return false;
            }
            const unsigned width = 1u << (m_bytes[*start] & 0x0F);
            if (!readBig(*start + 1, width, count)) {
                return false;
            }
            *start += 1 + width;
        }
        return *start <= m_trailer && *count <= (m_trailer - *start) / unit;
    }
    // The object index stored at the reference's place.
    uint64_t reference(uint64_t at) const
    {
        uint64_t index = 0;
        readBig(at, m_refSize, &index);
        return index;
    }
    unsigned referenceSize() const
    {
        return m_refSize;
    }

private:
    const uchar* m_bytes;
    uint64_t m_size;
    uint64_t m_trailer = 0;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    uint64_t m_objects = 0;
    uint64_t m_top = 0;
    uint64_t m_table = 0;
    bool m_valid = false;
};

enum class BinaryShape { Fine, TooDeep, Damaged };

// The same for a binary list: walks the containers from the top object through the offset table,
// counting levels. A container reached a second time (a loop, or a shared one that the reader would
// copy out at every place) is refused too; the system never writes such a list.
BinaryShape binaryShape(const QByteArray& data)
{
    const BinaryLayout layout(data);
    if (!layout.isValid() || layout.top() >= layout.objects()) {
        return BinaryShape::Damaged;
    }
    std::unordered_set<uint64_t> seen;
    std::vector<std::pair<uint64_t, int>> pending {{layout.top(), 1}};
    while (!pending.empty()) {
        const auto [object, depth] = pending.back();
        pending.pop_back();
        uint64_t at = 0;
        if (!layout.objectAt(object, &at)) {
            return BinaryShape::Damaged;
        }
        const unsigned kind = layout.byteAt(at) >> 4;
        // Arrays, sets and dictionaries; everything else holds no references.
        if (kind != 0xA && kind != 0xC && kind != 0xD) {
            continue;
        }
        if (depth > kMaxDepth) {
            return BinaryShape::TooDeep;
        }
        if (!seen.insert(object).second) {
            return BinaryShape::Damaged;
        }
        // A dictionary holds its keys' references, then its values'.
        const uint64_t refs = kind == 0xD ? 2 : 1;
        uint64_t count = 0;
        uint64_t start = 0;
        if (!layout.elements(at, layout.referenceSize() * refs, &count, &start)) {
            return BinaryShape::Damaged;
        }
        for (uint64_t r = 0; r < count * refs; ++r) {
            pending.push_back({layout.reference(start + r * layout.referenceSize()), depth + 1});
        }
    }
    return BinaryShape::Fine;
}

// The binary reader keeps a NUL inside a UTF-16 string (holdsNul() sees it) but cuts an ASCII string at
// its first NUL without a word. This walks the string objects of a binary list as they are stored; a list
// too damaged to walk is left to the reader.
bool binaryStringsHoldNul(const QByteArray& data)
{
    const BinaryLayout layout(data);
    if (!layout.isValid()) {
        return false;
    }
    for (uint64_t i = 0; i < layout.objects(); ++i) {
        uint64_t at = 0;
        if (!layout.objectAt(i, &at)) {
            continue;
        }
        const unsigned kind = layout.byteAt(at) >> 4;
        if (kind != 0x5 && kind != 0x6) {
            continue;
        }
        const uint64_t unit = kind == 0x5 ? 1 : 2;
        uint64_t count = 0;
        uint64_t start = 0;
        if (!layout.elements(at, unit, &count, &start)) {
            continue;
        }
        for (uint64_t c = 0; c < count; ++c) {
            const uint64_t p = start + c * unit;
            if (layout.byteAt(p) == 0 && (unit == 1 || layout.byteAt(p + 1) == 0)) {
                return true;
            }
        }
    }
    return false;
}

// Integers above the signed 64-bit range are kept by libplist with a mark that no getter shows; only
// their XML form tells 2^64-1 from -1. Asked only for values whose top bit is set.
bool isUnsignedAboveInt64(plist_t node)
{
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    if (!xml) {
        return false;
    }
    const QByteArray text(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return !text.contains("<integer>-");
}

// plist_new_uint() writes every value as signed; a value above the signed range gets its unsigned mark
// only from the parser.
plist_t newUnsignedAboveInt64(quint64 value)
{
    const QByteArray document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><integer>"
        + QByteArray::number(value) + "</integer></plist>";
    plist_t node = nullptr;
    plist_from_xml(document.constData(), uint32_t(document.size()), &node);
    return node;
}

QVariant dictToVariant(plist_t node, int depth, QString* error, bool* ok)
{
    PListDict dict;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    if (!it) {
        *ok = false;
        return {};
    }
    while (*ok) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (!value) {
            std::free(key);
            break;
        }
        // The key getter asserts on a NUL byte; fromData() refused every tree that holds one.
        const QString name = takeCString(key);
        bool dropped = false;
        QVariant item = toVariant(value, depth + 1, error, ok, &dropped);
        if (dropped) {
            continue;
        }
        dict.insert(name, std::move(item));
    }
    std::free(it);
    return QVariant::fromValue(dict);
}

QVariant toVariant(plist_t node, int depth, QString* error, bool* ok, bool* dropped)
{
    if (depth > kMaxDepth) {
        setError(error, QStringLiteral("property list nested too deeply"));
        *ok = false;
        return {};
    }
    switch (plist_get_node_type(node)) {
    case PLIST_DICT:
        return dictToVariant(node, depth, error, ok);
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count && *ok; ++i) {
            bool itemDropped = false;
            QVariant item = toVariant(plist_array_get_item(node, i), depth + 1, error, ok, &itemDropped);
            if (itemDropped) {
                continue;
            }
            list.append(std::move(item));
        }
        return list;
    }
    case PLIST_STRING: {
        // By pointer and length: the copying getter asserts on a NUL byte.
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return text ? QString::fromUtf8(text, qsizetype(length)) : QString(QLatin1String(""));
    }
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        if (value > uint64_t(std::numeric_limits<qint64>::max()) && isUnsignedAboveInt64(node)) {
            return qulonglong(value);
        }
        return qint64(value); // negative integers are stored in two's complement
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_DATE: {
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        if (!isWritableDate(sec, usec)) {
            // Inside a dictionary or an array the date is left out and the rest read; a date alone fails
            // the read.
            if (depth > 0) {
                noteDroppedDate();
            }
            *dropped = true;
            return {};
        }
        const qint64 msecs = (qint64(sec) + kReferenceDateOffset) * 1000 + usec / 1000;
        return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* data = plist_get_data_ptr(node, &length);
        return QByteArray(data, qsizetype(length));
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return qint64(value);
    }
    default:
        setError(error, QStringLiteral("property list holds a value of unknown type"));
        *ok = false;
        return {};
    }
}

plist_t fromVariant(const QVariant& value, int depth, QString* error);

plist_t dictFromEntries(const QList<PListDict::Entry>& entries, int depth, QString* error)
{
    PlistPtr dict(plist_new_dict());
    for (const auto& [key, item] : entries) {
        plist_t child = fromVariant(item, depth + 1, error);
        if (!child) {
            return nullptr;
        }
        plist_dict_set_item(dict.get(), key.toUtf8().constData(), child);
    }
    return dict.release();
}

plist_t fromVariant(const QVariant& value, int depth, QString* error)
{
    if (depth > kMaxDepth) {
        setError(error, QStringLiteral("value nested too deeply for a property list"));
        return nullptr;
    }
    const int type = value.metaType().id();
    if (type == qMetaTypeId<PListDict>()) {
        return dictFromEntries(value.value<PListDict>().entries(), depth, error);
    }
    switch (type) {
    case QMetaType::QVariantMap:
        return dictFromEntries(PListDict::fromVariantMap(value.toMap()).entries(), depth, error);
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        PlistPtr array(plist_new_array());
        for (const QVariant& item : value.toList()) {
            plist_t child = fromVariant(item, depth + 1, error);
            if (!child) {
                return nullptr;
            }
            plist_array_append_item(array.get(), child);
        }
        return array.release();
    }
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::Bool:
        return plist_new_bool(value.toBool());
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: {
        const qulonglong v = value.toULongLong();
        if (v > qulonglong(std::numeric_limits<qint64>::max())) {
            plist_t node = newUnsignedAboveInt64(v);
            if (!node) {
                setError(error, QStringLiteral("integer too large for a property list"));
            }
            return node;
        }
        return plist_new_uint(uint64_t(v));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid()) {
            setError(error, QStringLiteral("invalid date in a property list"));
            return nullptr;
        }
        const qint64 msecs = date.toMSecsSinceEpoch() - kReferenceDateOffset * 1000;
        qint64 sec = msecs / 1000;
        qint64 rest = msecs % 1000;
        if (rest < 0) {
            rest += 1000;
            --sec;
        }
        if (sec < std::numeric_limits<int32_t>::min() || sec > std::numeric_limits<int32_t>::max()) {
            setError(error, QStringLiteral("date out of range for a property list"));
            return nullptr;
        }
        return plist_new_date(int32_t(sec), int32_t(rest * 1000));
    }
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), uint64_t(data.size()));
    }
    default:
        setError(error, QStringLiteral("value of type %1 cannot be stored in a property list").arg(value.typeName()));
        return nullptr;
    }
}

} // namespace

namespace PropertyList {

std::optional<QVariant> fromData(const QByteArray& data, QString* error)
{
    if (data.isEmpty() || data.size() > kMaxFileSize) {
        setError(error, QStringLiteral("not a property list"));
        return std::nullopt;
    }
    plist_t root = nullptr;
    if (plist_is_binary(data.constData(), uint32_t(data.size()))) {
        switch (binaryShape(data)) {
        case BinaryShape::TooDeep:
            setError(error, QStringLiteral("property list nested too deeply"));
            return std::nullopt;
        case BinaryShape::Damaged:
            setError(error, QStringLiteral("not a property list"));
            return std::nullopt;
        case BinaryShape::Fine:
            break;
        }
        if (binaryStringsHoldNul(data)) {
            setError(error, QStringLiteral("property list holds a NUL character in a string or key"));
            return std::nullopt;
        }
        plist_from_bin(data.constData(), uint32_t(data.size()), &root);
    } else if (data.contains('\0')) {
        // The XML parser cuts strings and keys at a NUL byte without a word.
        setError(error, QStringLiteral("property list holds a NUL character"));
        return std::nullopt;
    } else if (xmlNestsTooDeeply(data)) {
        setError(error, QStringLiteral("property list nested too deeply"));
        return std::nullopt;
    } else {
        plist_from_xml(data.constData(), uint32_t(data.size()), &root);
    }
    if (!root) {
        setError(error, QStringLiteral("not a property list"));
        return std::nullopt;
    }
    PlistPtr holder(root);
    if (holdsNul(root)) {
        setError(error, QStringLiteral("property list holds a NUL character in a string or key"));
        return std::nullopt;
    }
    bool ok = true;
    bool dropped = false;
    QVariant result = toVariant(root, 0, error, &ok, &dropped);
    if (dropped) {
        setError(error, QStringLiteral("property list holds only a date out of range"));
        return std::nullopt;
    }
    if (!ok) {
        return std::nullopt;
    }
    return result;
}

std::optional<QVariant> readFile(const QString& path, QString* error)
{
    // Opened without blocking, and read only when it is a regular file: a named pipe or a device at the
    // name would otherwise hold the open, and every start that reads the file, for ever.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        setError(error, QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return std::nullopt;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        setError(error, file.errorString());
        return std::nullopt;
    }
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        setError(error, QStringLiteral("%1: not a regular file").arg(path));
        return std::nullopt;
    }
    if (info.st_size > kMaxFileSize) {
        setError(error, QStringLiteral("file too large for a property list"));
        return std::nullopt;
    }
    const QByteArray data = file.read(kMaxFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        setError(error, file.errorString());
        return std::nullopt;
    }
    return fromData(data, error);
}

std::optional<QByteArray> toXml(const QVariant& value, QString* error)
{
    PlistPtr root(fromVariant(value, 0, error));
    if (!root) {
        return std::nullopt;
    }
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml) {
        setError(error, QStringLiteral("could not encode the property list"));
        return std::nullopt;
    }
    QByteArray result(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return result;
}

bool writeFile(const QString& path, const QVariant& value, QString* error)
{
    const std::optional<QByteArray> xml = toXml(value, error);
    return xml && FileUtils::writeAtomically(path, *xml, error);
}

} // namespace PropertyList
