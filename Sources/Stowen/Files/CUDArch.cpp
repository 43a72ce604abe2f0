/*
 * Writes and reads a binary file of big-endian numbers, strings and nested blocks through one
 * buffer. A writer fills a temporary file beside the target; only a successful Close() renames it
 * over the target, while Abort() or the destructor deletes it. The insertion operators end in
 * Write() and the extraction operators in Read(), which checks that the bytes lie within the
 * innermost block. BeginBlock() and EndBlock() must pair up; their stack gives the read limit and
 * the headers still to be patched. A failed write sets a flag that makes later writes throw and
 * Close() return false.
 */
#include "Stowen/Files/CUDArch.h"

#include "Platform/Files/FileUtils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kNoBlock = 0xFFFFFFFFu;
// Block headers store offsets in 32 bits, so this is the largest position at which a block can
// start or end.
constexpr int64_t kMaxOffset = 0xFFFFFFFFLL;
// Writes and reads go through a buffer of this size: most block headers are patched while they are
// still in memory, and most values are copied rather than read by a system call each.
constexpr size_t kWriteBufferSize = size_t(1) << 20;
constexpr int64_t kReadBufferSize = int64_t(1) << 18;

// The type byte alone decides the header's size: up to 0x7F it has 13 bytes (type, end, first
// child, next sibling), from 0x80 on it has 5 (type and end).
bool isExtended(uint8_t type)
{
    return type < 0x80;
}

bool isWriteMode(CUDArch::Mode mode)
{
    return mode == CUDArch::WriteMain || mode == CUDArch::WriteHeader;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Puts the most significant byte first on every host: 0x01020304 becomes the bytes 01 02 03 04. It
// goes through the public Write(), so the mode and failure checks apply to each number.
template <typename T> void writeBig(CUDArch& archive, T value)
{
    const T big = qToBigEndian(value);
    archive.Write(&big, sizeof big);
}

template <typename T> T readBig(CUDArch& archive)
{
    T big;
    archive.Read(&big, sizeof big);
    return qFromBigEndian(big);
}

} // namespace

CUDArchError::CUDArchError(const std::string& what)
    : std::runtime_error(what)
{
}

CUDArch::CUDArch(const QString& path, Mode mode)
    : m_nMode(mode)
    , m_sPath(path)
{
    if (path.isEmpty()) {
        m_sError = QStringLiteral("no file name");
        m_sPath.clear();
        return;
    }
    if (isWriteMode(mode)) {
        // The temporary file lies in the target's own folder, so that Close() can replace the
        // target with a rename, which does not work across file systems.
        m_sTempPath = path + QLatin1Char('~');
        // Never follow a planted link: the program may write into a user's folder as root.
        const QByteArray name = QFile::encodeName(m_sTempPath);
        // The mode given here counts only when the file is created; a leftover temporary file
        // keeps its old mode, which is why fchmod follows.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            m_sError = systemError(errno);
            m_sPath.clear();
            m_sTempPath.clear();
            return;
        }
        ::fchmod(fd, 0600);
        // Running as root for a user, the file goes back to that user while it is still open.
        FileUtils::handBackToUser(fd);
        m_fd = fd;
        m_nBufferCapacity = kWriteBufferSize;
    } else {
        // Opened without blocking: a named pipe or a device planted under a project file's name would
        // otherwise hold the open (and the start-up that reads every project) for ever. Only a regular
        // file is read.
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat info {};
        const bool statted = fd >= 0 && ::fstat(fd, &info) == 0;
        if (!statted || !S_ISREG(info.st_mode)) {
            // errno is saved before the close below, which could overwrite it.
            const int error = errno;
            if (fd >= 0) {
                ::close(fd);
            }
            if (!statted) {
                m_sError = systemError(error);
            } else if (S_ISDIR(info.st_mode)) {
                m_sError = systemError(EISDIR);
            } else {
                m_sError = QStringLiteral("not a regular file");
            }
            m_sPath.clear();
            return;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        m_fd = fd;
        // The size is taken once; it is the read limit outside any block, even if the file grows
        // later.
        m_nFileSize = int64_t(info.st_size);
        // A small file gets a buffer of just its own size, for example 100 bytes for 100, and an
        // empty file gets one byte, so the capacity is never zero.
        m_nBufferCapacity = size_t(std::clamp<int64_t>(m_nFileSize, 1, kReadBufferSize));
    }
    m_buffer.reset(new char[m_nBufferCapacity]);
}

// An archive destroyed without Close() is given up: a writer's temporary file is deleted and the
// target stays as it was. After Close() the descriptor is -1 and this does nothing.
CUDArch::~CUDArch()
{
    Abort();
}

bool CUDArch::isOpen() const
{
    return m_fd >= 0;
}

CUDArch::Mode CUDArch::mode() const
{
    return m_nMode;
}

bool CUDArch::isWriting() const
{
    return isWriteMode(m_nMode);
}

bool CUDArch::isReading() const
{
    return !isWriteMode(m_nMode);
}

QString CUDArch::path() const
{
    return m_sPath;
}

QString CUDArch::errorString() const
{
    return m_sError;
}

int64_t CUDArch::pos() const
{
    return m_fd >= 0 ? m_nPos : 0;
}

void CUDArch::closeDescriptor()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// Only forgets the state and closes nothing, so the descriptor must be closed beforehand. m_sError
// is kept, so that errorString() can still be asked after a failed Close().
void CUDArch::discardStream()
{
    m_fd = -1;
    m_buffer.reset();
    m_nBufferCapacity = 0;
    m_nBufferUsed = 0;
    m_nBufferStart = 0;
    m_nPos = 0;
    m_sPath.clear();
    m_sTempPath.clear();
    m_blocks.clear();
}

// For a writer the order matters: last header, buffer, fsync, close, rename, folder sync. The data
// must reach the disk before the rename, or a crash could leave the target's name on an incomplete
// file. After a failure at any step up to the rename, the temporary file is deleted and false is
// returned.
bool CUDArch::Close()
{
    if (m_fd < 0) {
        return false;
    }
    if (isReading()) {
        closeDescriptor();
        discardStream();
        return true;
    }

    bool ok = !m_bWriteFailed;
    if (ok) {
        try {
            // A closed extended block stays on the stack waiting for a sibling; at the end of the
            // file none can come, so its header is written as it stands.
            if (!m_blocks.empty() && isExtended(m_blocks.back().type)) {
                rewriteHeader(m_blocks.back());
            }
            flushBuffer();
            if (::fsync(m_fd) != 0) {
                failWrite(systemError(errno));
            }
        } catch (const CUDArchError&) {
            ok = false;
        }
    }
    // The result of close is checked because some file systems report a write error only there; an
    // earlier error text is not replaced.
    if (::close(m_fd) != 0 && ok) {
        m_sError = systemError(errno);
        ok = false;
    }
    m_fd = -1;
    const QByteArray tempName = QFile::encodeName(m_sTempPath);
    if (ok && ::rename(tempName.constData(), QFile::encodeName(m_sPath).constData()) != 0) {
        m_sError = systemError(errno);
        ok = false;
    }
    if (ok) {
        FileUtils::syncFolder(QFileInfo(m_sPath).absolutePath());
    } else {
        ::unlink(tempName.constData());
    }
    discardStream();
    return ok;
}

void CUDArch::Abort()
{
    if (m_fd < 0) {
        return;
    }
    closeDescriptor();
    if (isWriting()) {
        ::unlink(QFile::encodeName(m_sTempPath).constData());
    }
    discardStream();
}

void CUDArch::requireWriting() const
{
    if (m_fd < 0) {
        throw CUDArchError("archive is not open");
    }
    if (!isWriting()) {
        throw CUDArchError("archive is not open for writing");
    }
}

void CUDArch::requireReading() const
{
    if (m_fd < 0) {
        throw CUDArchError("archive is not open");
    }
    if (!isReading()) {
        throw CUDArchError("archive is not open for reading");
    }
}

// Always throws, so callers need no return after it. The flag outlives the exception: even if a
// caller catches it, later writes throw and Close() discards the file.
void CUDArch::failWrite(const QString& reason)
{
    m_bWriteFailed = true;
    m_sError = reason;
    throw CUDArchError("write failed: " + reason.toStdString());
}

// The system may take only part of the data, so the loop goes on with the rest. An interrupted
// call is repeated, and a result of zero counts as an I/O error, since repeating it might never
// end.
void CUDArch::writeAllToFile(const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWrite(systemError(errno));
        }
        if (written == 0) {
            failWrite(systemError(EIO));
        }
        data += written;
        size -= size_t(written);
    }
}

// While writing, m_nPos equals m_nBufferStart + m_nBufferUsed. Flushing moves bytes from the
// second term to the first and leaves the position alone.
void CUDArch::flushBuffer()
{
    if (m_nBufferUsed == 0) {
        return;
    }
    writeAllToFile(m_buffer.get(), m_nBufferUsed);
    m_nBufferStart += int64_t(m_nBufferUsed);
    m_nBufferUsed = 0;
}

// Overwrites bytes already written, so the range must end at or before the current position. A
// header can straddle the flush border: with 13 bytes at 1048571 and a buffer starting at 1048576,
// 5 bytes go to the file and 8 to the front of the buffer.
void CUDArch::patch(int64_t offset, const unsigned char* bytes, uint32_t size)
{
    // Headers that are still in the buffer are patched there; only a block that outgrew the buffer
    // has its header rewritten in the file.
    while (size > 0 && offset < m_nBufferStart) {
        const uint32_t part = uint32_t(std::min<int64_t>(size, m_nBufferStart - offset));
        // pwrite leaves the descriptor's own offset alone, so the next flush still appends at the
        // end of the file.
        const ssize_t written = ::pwrite(m_fd, bytes, part, offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWrite(systemError(errno));
        }
        if (written == 0) {
            failWrite(systemError(EIO));
        }
        offset += written;
        bytes += written;
        size -= uint32_t(written);
    }
    if (size > 0) {
        std::memcpy(m_buffer.get() + (offset - m_nBufferStart), bytes, size);
    }
}

// Used while reading only. No system call is needed, because fetch() names the offset in each
// pread and refills the buffer when the position lies outside it.
void CUDArch::seekTo(int64_t position)
{
    m_nPos = position;
}

void CUDArch::writeBlockHeader(const BlockInfo& block)
{
    *this << block.type << block.end;
    if (isExtended(block.type)) {
        *this << block.firstChild << block.nextSibling;
    }
}

// Builds the same layout as writeBlockHeader() but puts it over the old header through patch(),
// without moving the write position. The two methods and the reading half of BeginBlock() must
// agree on the field order.
void CUDArch::rewriteHeader(const BlockInfo& block)
{
    unsigned char header[13];
    header[0] = block.type;
    qToBigEndian(block.end, header + 1);
    uint32_t size = 5;
    if (isExtended(block.type)) {
        qToBigEndian(block.firstChild, header + 5);
        qToBigEndian(block.nextSibling, header + 9);
        size = 13;
    }
    patch(block.start, header, size);
}

// Only the innermost block matters, since BeginBlock() has checked that it ends within its parent.
int64_t CUDArch::readLimit() const
{
    return m_blocks.empty() ? m_nFileSize : int64_t(m_blocks.back().end);
}

void CUDArch::CheckEndBlockBeforeRead(int64_t size)
{
    requireReading();
    if (size < 0 || pos() + size > readLimit()) {
        throw CUDArchError(m_blocks.empty() ? "read past the end of the file" : "read past the end of a block");
    }
}

// While writing, it adds a header and links it to its neighbours. While reading, it returns false
// and steps back to the header when the type differs, so the caller can try another type. It
// throws when too few bytes are left for a header, so a loop over blocks should ask
// isAtEndOfBlock() first.
bool CUDArch::BeginBlock(unsigned char type)
{
    if (m_fd < 0) {
        throw CUDArchError("archive is not open");
    }
    const int64_t start = pos();
    if (isWriting()) {
        if (m_bWriteFailed) {
            throw CUDArchError("write failed earlier");
        }
        if (start > kMaxOffset) {
            failWrite(QStringLiteral("file too large"));
        }
        // Closed blocks that only wait for a sibling are not counted as nesting.
        const auto open = std::count_if(m_blocks.begin(), m_blocks.end(), [](const BlockInfo& b) {
            return !b.closed;
        });
        if (size_t(open) >= kMaxBlockDepth) {
            failWrite(QStringLiteral("blocks nested more than %1 deep").arg(kMaxBlockDepth));
        }
        BlockInfo block;
        block.start = uint32_t(start);
        // The end is not known yet; the start stands in for it until EndBlock() sets the real
        // value.
        block.end = uint32_t(start);
        block.type = type;
        if (isExtended(type)) {
            // The nearest extended block is either a closed sibling or the open parent; simple
            // blocks have no links and are passed over. Say P starts at 100: its header ends at
            // 113, where A starts, so P.firstChild is 113. A has a 13-byte header and 4 bytes of
            // content and ends at 130. If B starts there, A.nextSibling becomes 130.
            for (auto it = m_blocks.rbegin(); it != m_blocks.rend(); ++it) {
                if (!isExtended(it->type)) {
                    continue;
                }
                if (it->closed) {
                    // The previous sibling gets its final header now.
                    it->nextSibling = block.start;
                    // The copy is needed because erasing the entry ends the life of what the
                    // iterator points to.
                    const BlockInfo sibling = *it;
                    m_blocks.erase(std::next(it).base());
                    rewriteHeader(sibling);
                } else {
                    it->firstChild = block.start;
                }
                break;
            }
        }
        m_blocks.push_back(block);
        writeBlockHeader(block);
        return true;
    }

    BlockInfo block;
    block.start = uint32_t(start);
    *this >> block.type >> block.end;
    if (isExtended(block.type)) {
        *this >> block.firstChild >> block.nextSibling;
    }
    if (block.type != type) {
        seekTo(start);
        return false;
    }
    // A block must lie inside its parent, so that no later read can pass the parent's end.
    if (int64_t(block.end) < pos() || int64_t(block.end) > readLimit()) {
        throw CUDArchError("block end outside its enclosing block");
    }
    if (m_blocks.size() >= kMaxBlockDepth) {
        throw CUDArchError("blocks nested more than " + std::to_string(kMaxBlockDepth) + " deep");
    }
    m_blocks.push_back(block);
    return true;
}

// While writing, it closes the innermost open block. A simple block is final at once and leaves
// the stack; an extended one stays, marked closed, until a sibling starts, its parent ends or the
// file is closed. While reading, it skips whatever the caller left unread, so content added behind
// the known fields does no harm.
void CUDArch::EndBlock()
{
    if (m_fd < 0) {
        throw CUDArchError("archive is not open");
    }
    if (isWriting()) {
        if (m_bWriteFailed) {
            throw CUDArchError("write failed earlier");
        }
        auto open = std::find_if(m_blocks.rbegin(), m_blocks.rend(), [](const BlockInfo& b) {
            return !b.closed;
        });
        if (open == m_blocks.rend()) {
            throw CUDArchError("no open block to end");
        }
        const int64_t end = pos();
        if (end > kMaxOffset) {
            failWrite(QStringLiteral("file too large"));
        }
        // Turns the reverse iterator into an index: with three entries and the middle one open,
        // the distance to rend() is 2 and the index is 1.
        const size_t index = size_t(std::distance(open, m_blocks.rend()) - 1);
        m_blocks[index].closed = true;
        m_blocks[index].end = uint32_t(end);
        // Its closed last child (and what remains below it) is final now.
        for (size_t i = index + 1; i < m_blocks.size(); ++i) {
            rewriteHeader(m_blocks[i]);
        }
        m_blocks.resize(index + 1);
        if (!isExtended(m_blocks[index].type)) {
            rewriteHeader(m_blocks[index]);
            m_blocks.pop_back();
        }
        return;
    }

    if (m_blocks.empty()) {
        throw CUDArchError("no open block to end");
    }
    if (pos() < int64_t(m_blocks.back().end)) {
        seekTo(m_blocks.back().end);
    }
    m_blocks.pop_back();
}

// Without an open block, this and bytesLeftInBlock() measure against the end of the file.
bool CUDArch::isAtEndOfBlock() const
{
    requireReading();
    return pos() >= readLimit();
}

int64_t CUDArch::bytesLeftInBlock() const
{
    requireReading();
    return std::max<int64_t>(0, readLimit() - pos());
}

// Moves the position but leaves the block open, so EndBlock() is still due.
void CUDArch::JumpToEndBlock()
{
    requireReading();
    if (m_blocks.empty()) {
        throw CUDArchError("no open block");
    }
    if (pos() < int64_t(m_blocks.back().end)) {
        seekTo(m_blocks.back().end);
    }
}

void CUDArch::Write(const void* data, uint32_t size)
{
    requireWriting();
    if (m_bWriteFailed) {
        throw CUDArchError("write failed earlier");
    }
    if (size == 0) {
        return;
    }
    const char* bytes = static_cast<const char*>(data);
    // The buffer is emptied before a large value bypasses it, otherwise the bytes would reach the
    // file out of order.
    if (m_nBufferUsed + size > m_nBufferCapacity) {
        flushBuffer();
        if (size >= m_nBufferCapacity) {
            writeAllToFile(bytes, size);
            // Bytes that bypass the buffer still move its start, which keeps patch() offsets
            // right.
            m_nBufferStart += size;
            m_nPos += size;
            return;
        }
    }
    std::memcpy(m_buffer.get() + m_nBufferUsed, bytes, size);
    m_nBufferUsed += size;
    m_nPos += size;
}

// Turns the bytes of one value round on a little-endian host, so that it is stored big-endian. The
// caller's data stays unchanged; up to 16 bytes need no heap memory.
void CUDArch::ReversWrite(const void* data, uint32_t size)
{
    if constexpr (std::endian::native == std::endian::little) {
        unsigned char small[16];
        std::vector<unsigned char> large;
        unsigned char* bytes = small;
        if (size > sizeof small) {
            large.resize(size);
            bytes = large.data();
        }
        std::reverse_copy(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size, bytes);
        Write(bytes, size);
    } else {
        Write(data, size);
    }
}

// Text units are stored little-endian, unlike the numbers.
void CUDArch::Write2ByteArray(const uint16_t* units, uint32_t count)
{
    // The product is taken in 64 bits: in 32 bits a count of 0x80000000 would double to 0 and
    // nothing would be written.
    if (uint64_t(count) * 2 > uint64_t(kMaxOffset)) {
        failWrite(QStringLiteral("string too long"));
    }
    if constexpr (std::endian::native == std::endian::little) {
        Write(units, count * 2);
    } else {
        QByteArray bytes(qsizetype(count) * 2, Qt::Uninitialized);
        qToLittleEndian<uint16_t>(units, count, bytes.data());
        Write(bytes.constData(), uint32_t(bytes.size()));
    }
}

void CUDArch::WriteStdString(const std::string& bytes)
{
    if (bytes.size() > kMaxOffset) {
        failWrite(QStringLiteral("byte string too long"));
    }
    *this << uint32_t(bytes.size());
    Write(bytes.data(), uint32_t(bytes.size()));
}

// Reads across buffer borders: it takes what the buffer holds, then refills it at the current
// position, or reads directly when the rest is at least as large as the buffer. Limits are not
// checked here; Read() has done that.
void CUDArch::fetch(char* data, uint32_t size)
{
    while (size > 0) {
        const int64_t bufferEnd = m_nBufferStart + int64_t(m_nBufferUsed);
        if (m_nPos >= m_nBufferStart && m_nPos < bufferEnd) {
            const size_t part = size_t(std::min<int64_t>(size, bufferEnd - m_nPos));
            std::memcpy(data, m_buffer.get() + (m_nPos - m_nBufferStart), part);
            data += part;
            size -= uint32_t(part);
            m_nPos += int64_t(part);
            continue;
        }
        if (size >= m_nBufferCapacity) {
            // A large value goes straight to its place.
            const ssize_t got = ::pread(m_fd, data, size, m_nPos);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                throw CUDArchError("file ended early");
            }
            data += got;
            size -= uint32_t(got);
            m_nPos += got;
            continue;
        }
        m_nBufferStart = m_nPos;
        // Emptied before the read, so that after a failure the old bytes are not taken for those
        // at the new start.
        m_nBufferUsed = 0;
        const ssize_t got = ::pread(m_fd, m_buffer.get(), m_nBufferCapacity, m_nPos);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            throw CUDArchError("file ended early");
        }
        m_nBufferUsed = size_t(got);
    }
}

void CUDArch::Read(void* data, uint32_t size)
{
    CheckEndBlockBeforeRead(size);
    if (size == 0) {
        return;
    }
    // Most values lie in the buffer already.
    if (m_nPos >= m_nBufferStart && m_nPos + int64_t(size) <= m_nBufferStart + int64_t(m_nBufferUsed)) {
        std::memcpy(data, m_buffer.get() + (m_nPos - m_nBufferStart), size);
        m_nPos += size;
        return;
    }
    fetch(static_cast<char*>(data), size);
}

void CUDArch::ReversRead(void* data, uint32_t size)
{
    Read(data, size);
    if constexpr (std::endian::native == std::endian::little) {
        auto* bytes = static_cast<unsigned char*>(data);
        std::reverse(bytes, bytes + size);
    }
}

void CUDArch::Read2ByteArray(uint16_t* units, uint32_t count)
{
    if (uint64_t(count) * 2 > uint64_t(kMaxOffset)) {
        throw CUDArchError("read past the end of a block");
    }
    Read(units, count * 2);
    qFromLittleEndian<uint16_t>(units, count, units);
}

void CUDArch::ReadStdString(std::string& bytes)
{
    uint32_t count = 0;
    *this >> count;
    // The count comes from the file and may be close to 4 GB, so it is checked before memory is
    // taken. The caller's string changes only once everything has been read.
    CheckEndBlockBeforeRead(count);
    std::string text(count, '\0');
    Read(text.data(), count);
    bytes = std::move(text);
}

CUDArch& CUDArch::operator<<(uint8_t value)
{
    Write(&value, 1);
    return *this;
}

CUDArch& CUDArch::operator<<(bool value)
{
    return *this << uint8_t(value ? 1 : 0);
}

CUDArch& CUDArch::operator<<(int16_t value)
{
    writeBig(*this, value);
    return *this;
}

CUDArch& CUDArch::operator<<(uint16_t value)
{
    writeBig(*this, value);
    return *this;
}

CUDArch& CUDArch::operator<<(int32_t value)
{
    writeBig(*this, value);
    return *this;
}

CUDArch& CUDArch::operator<<(uint32_t value)
{
    writeBig(*this, value);
    return *this;
}

CUDArch& CUDArch::operator<<(int64_t value)
{
    writeBig(*this, value);
    return *this;
}

CUDArch& CUDArch::operator<<(uint64_t value)
{
    writeBig(*this, value);
    return *this;
}

// The bit pattern is stored as an integer, so no precision is lost: 1.0f becomes 3F 80 00 00.
CUDArch& CUDArch::operator<<(float value)
{
    return *this << std::bit_cast<uint32_t>(value);
}

CUDArch& CUDArch::operator<<(double value)
{
    return *this << std::bit_cast<uint64_t>(value);
}

CUDArch& CUDArch::operator>>(uint8_t& value)
{
    Read(&value, 1);
    return *this;
}

// Any byte other than zero reads as true, although writing produces only 0 and 1.
CUDArch& CUDArch::operator>>(bool& value)
{
    uint8_t byte = 0;
    *this >> byte;
    value = byte != 0;
    return *this;
}

CUDArch& CUDArch::operator>>(int16_t& value)
{
    value = readBig<int16_t>(*this);
    return *this;
}

CUDArch& CUDArch::operator>>(uint16_t& value)
{
    value = readBig<uint16_t>(*this);
    return *this;
}

CUDArch& CUDArch::operator>>(int32_t& value)
{
    value = readBig<int32_t>(*this);
    return *this;
}

CUDArch& CUDArch::operator>>(uint32_t& value)
{
    value = readBig<uint32_t>(*this);
    return *this;
}

CUDArch& CUDArch::operator>>(int64_t& value)
{
    value = readBig<int64_t>(*this);
    return *this;
}

CUDArch& CUDArch::operator>>(uint64_t& value)
{
    value = readBig<uint64_t>(*this);
    return *this;
}

CUDArch& CUDArch::operator>>(float& value)
{
    value = std::bit_cast<float>(readBig<uint32_t>(*this));
    return *this;
}

CUDArch& CUDArch::operator>>(double& value)
{
    value = std::bit_cast<double>(readBig<uint64_t>(*this));
    return *this;
}

// The count is in UTF-16 units, not bytes: "ab" becomes 00 00 00 02 61 00 62 00. Null and empty
// strings are both written as a zero count and read back as null.
CUDArch& operator<<(CUDArch& archive, const QString& string)
{
    if (string.size() > kMaxOffset / 2) {
        throw CUDArchError("string too long");
    }
    archive << uint32_t(string.size());
    archive.Write2ByteArray(reinterpret_cast<const uint16_t*>(string.utf16()), uint32_t(string.size()));
    return archive;
}

CUDArch& operator>>(CUDArch& archive, QString& string)
{
    uint32_t count = 0;
    archive >> count;
    if (count == 0) {
        string = QString();
        return archive;
    }
    // The count comes from the file: it must fit in what is left before any room is taken for it.
    archive.CheckEndBlockBeforeRead(int64_t(count) * 2);
    QString text(qsizetype(count), Qt::Uninitialized);
    archive.Read2ByteArray(reinterpret_cast<uint16_t*>(text.data()), count);
    string = std::move(text);
    return archive;
}

// Stores seconds since 1970 in UTC, so 1500 ms becomes 1.5. An invalid date becomes 0.0 and reads
// back as the start of 1970. This form belongs to data version 7 and later, whatever
// m_nDataVersion says.
CUDArch& operator<<(CUDArch& archive, const QDateTime& date)
{
    const double seconds = date.isValid() ? double(date.toMSecsSinceEpoch()) / 1000.0 : 0.0;
    return archive << seconds;
}

CUDArch& operator>>(CUDArch& archive, QDateTime& date)
{
    readArchiveDate(archive, date, Qt::LocalTime);
    return archive;
}

// The data version picks the stored form, text below 7 and seconds from 7 on, so m_nDataVersion
// must be set before the first date is read. The spec changes only how the result is expressed,
// not the moment it stands for.
void readArchiveDate(CUDArch& archive, QDateTime& date, Qt::TimeSpec spec)
{
    if (archive.m_nDataVersion < 7) {
        QString text;
        archive >> text;
        date = parseLegacyArchiveDate(text);
        if (date.isValid() && spec == Qt::UTC) {
            date = date.toUTC();
        }
        return;
    }
    double seconds = 0;
    archive >> seconds;
    // Beyond some hundred million years a date means nothing; keep the arithmetic in range.
    constexpr double kLimit = 1e16;
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLimit) {
        date = QDateTime();
        return;
    }
    // Thousandths of a second mostly have no exact binary form, so the product may fall just below
    // a whole number; rounding brings back the millisecond that truncation would lose.
    const qint64 msecs = qint64(std::llround(seconds * 1000.0));
    // Near the end of the range a date is valid only when its local form is; there the UTC form is
    // made from the local one, so that both specs accept the same dates.
    constexpr double kUtcSafe = 9e15;
    if (spec == Qt::UTC && std::fabs(seconds) < kUtcSafe) {
        date = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    } else {
        date = QDateTime::fromMSecsSinceEpoch(msecs);
        if (date.isValid() && spec == Qt::UTC) {
            date = date.toUTC();
        }
    }
    if (!date.isValid()) {
        date = QDateTime();
    }
}

// Reads text such as "2004-03-01 12:00:00 +0230" and returns that moment in local time, or an
// invalid date when the form or a value is wrong. Here the offset is 2 * 60 + 30 = 150 minutes, or
// 9000 seconds, which makes it 09:30 UTC.
QDateTime parseLegacyArchiveDate(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral("^\\s*(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2}) ([+-])(\\d{2})(\\d{2})\\s*$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        return QDateTime();
    }
    const auto number = [&match](int group) {
        return match.captured(group).toInt();
    };
    const QDate day(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    const int offsetMinutes = number(8) * 60 + number(9);
    // The form admits any digits, so the ranges are checked here: "+1800" passes with 1080
    // minutes, while "+1801" and "+0260" are refused.
    if (!day.isValid() || !time.isValid() || number(9) > 59 || offsetMinutes > 18 * 60) {
        return QDateTime();
    }
    // The sign applies to hours and minutes together, so "-0230" gives -9000 seconds.
    const int offsetSeconds = (match.captured(7) == QLatin1String("-") ? -1 : 1) * offsetMinutes * 60;
    const QDateTime date(day, time, QTimeZone(offsetSeconds));
    return date.isValid() ? date.toLocalTime() : QDateTime();
}
