#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Raised by a read that would run past the innermost open block (or past the end of the file), by a
// malformed block header and by a failed write. The project savers and loaders catch it, call Abort()
// and report the file; it never leaves a loader or a saver.
class CUDArchError : public std::runtime_error
{
public:
    explicit CUDArchError(const std::string& what);
};

// A project file stream: a tree of typed, length-prefixed blocks with big-endian values.
//
// Writing goes to the final path with "~" appended; only an explicit Close() that saw every write,
// the flush, the fsync and the close succeed renames it into place. Anything else (a failed write,
// Abort(), destruction without Close()) removes the temporary file and leaves the old file as it was.
//
// Reading checks every value against the end of the innermost open block (outside any block, against
// the end of the file) and throws CUDArchError instead of reading past it; block ends read from the
// file must lie inside the enclosing block.
class CUDArch
{
public:
    enum Mode : int32_t
    {
        WriteMain = 0,
        ReadMain = 1,
        WriteHeader = 2,
        ReadHeader = 3,
    };

    // In-memory record of one block. Offsets are file positions; -1 (0xFFFFFFFF) means "none".
    struct BlockInfo
    {
        uint32_t start = 0;
        uint32_t end = 0;
        uint32_t firstChild = 0xFFFFFFFFu;
        uint32_t nextSibling = 0xFFFFFFFFu;
        uint8_t type = 0;
        bool closed = false;
    };

    // Blocks nest at most this deep, in both directions: a file nested deeper (as a damaged or hostile
    // item tree may be) is refused by the reader, and a deeper write fails, before the recursive readers
    // and writers of the item tree could exhaust the stack. An item tree takes one level per folder.
    static constexpr size_t kMaxBlockDepth = 1024;

    // Opens the file as the mode says (writing: path + "~", created or truncated, mode 0600).
    // Check isOpen() before anything else.
    CUDArch(const QString& path, Mode mode);
    // Without a successful Close() a write is discarded (the temporary file is removed).
    ~CUDArch();

    CUDArch(const CUDArch&) = delete;
    CUDArch& operator=(const CUDArch&) = delete;

    bool isOpen() const;
    Mode mode() const;
    bool isWriting() const;
    bool isReading() const;
    QString path() const;
    // Human-readable reason of the last failure (open, write, close or rename); empty when none.
    QString errorString() const;

    // Writing: patches the remaining block headers, flushes, fsyncs and closes the temporary file and
    // renames it over the final path. On any failure the temporary file is removed, the final file is
    // left untouched and the answer is false. Reading: closes the file (true). Without an open stream
    // (never opened, already closed or aborted) does nothing and answers false.
    bool Close();
    // Ends the archive without finishing it: in the write modes removes the temporary file. The final
    // file is never touched. Does nothing when no stream is open.
    void Abort();

    // Writing: opens a block at the current position (always true). Reading: reads the block header at
    // the current position; a block of another type is left unread (position restored) and the answer
    // is false.
    bool BeginBlock(unsigned char type);
    // Writing: closes the innermost open block. Reading: skips what is left of the innermost block and
    // leaves it.
    void EndBlock();
    // Reading: moves to the end of the innermost block without leaving it (an EndBlock() follows).
    void JumpToEndBlock();
    // Reading: whether nothing is left of the innermost block (what a newer writer added at its end
    // would follow here).
    bool isAtEndOfBlock() const;
    // Reading: how many bytes are left of the innermost block (outside every block, of the file).
    int64_t bytesLeftInBlock() const;

    // Throws CUDArchError when reading size more bytes would pass the innermost block's end (or, outside
    // every block, the end of the file).
    void CheckEndBlockBeforeRead(int64_t size);

    // Raw writers and readers. ReversWrite/ReversRead store a host value big-endian (bytes reversed on
    // this little-endian platform); the 16-bit arrays are UTF-16 units, least significant byte first.
    void Write(const void* data, uint32_t size);
    void ReversWrite(const void* data, uint32_t size);
    void Write2ByteArray(const uint16_t* units, uint32_t count);
    void WriteStdString(const std::string& bytes);
    void Read(void* data, uint32_t size);
    void ReversRead(void* data, uint32_t size);
    void Read2ByteArray(uint16_t* units, uint32_t count);
    void ReadStdString(std::string& bytes);

    // Values, big-endian; a bool is one byte (0 or 1 written, any non-zero read as true).
    CUDArch& operator<<(uint8_t value);
    CUDArch& operator<<(bool value);
    CUDArch& operator<<(int16_t value);
    CUDArch& operator<<(uint16_t value);
    CUDArch& operator<<(int32_t value);
    CUDArch& operator<<(uint32_t value);
    CUDArch& operator<<(int64_t value);
    CUDArch& operator<<(uint64_t value);
    CUDArch& operator<<(float value);
    CUDArch& operator<<(double value);

    CUDArch& operator>>(uint8_t& value);
    CUDArch& operator>>(bool& value);
    CUDArch& operator>>(int16_t& value);
    CUDArch& operator>>(uint16_t& value);
    CUDArch& operator>>(int32_t& value);
    CUDArch& operator>>(uint32_t& value);
    CUDArch& operator>>(int64_t& value);
    CUDArch& operator>>(uint64_t& value);
    CUDArch& operator>>(float& value);
    CUDArch& operator>>(double& value);

    // Current file position (for tests and diagnostics).
    int64_t pos() const;

    // Data version of the file (the header's sub-version); 0 after construction. Dates are read in the
    // text form up to version 6 and as seconds since 1970 from version 7 on.
    int32_t m_nDataVersion = 0;

private:
    void requireWriting() const;
    void requireReading() const;
    [[noreturn]] void failWrite(const QString& reason);
    // Writing: puts bytes at a file offset already written (in the buffer or, when flushed, in the file).
    void patch(int64_t offset, const unsigned char* bytes, uint32_t size);
    void rewriteHeader(const BlockInfo& block);
    void writeBlockHeader(const BlockInfo& block);
    // Writing: hands the buffer to the file (every byte, or failWrite).
    void flushBuffer();
    void writeAllToFile(const char* data, size_t size);
    // Reading: copies from the buffer, refilling it from the file as needed.
    void fetch(char* data, uint32_t size);
    int64_t readLimit() const;
    void seekTo(int64_t position);
    void closeDescriptor();
    void discardStream();

    Mode m_nMode;
    int m_fd = -1;
    QString m_sPath;
    QString m_sTempPath;
    QString m_sError;
    bool m_bWriteFailed = false;
    int64_t m_nFileSize = 0; // reading: the size when opened
    // Writing: the bytes from m_nBufferStart on that are not in the file yet. Reading: a window of the
    // file starting at m_nBufferStart. m_nPos is the logical position.
    std::unique_ptr<char[]> m_buffer;
    size_t m_nBufferCapacity = 0;
    size_t m_nBufferUsed = 0;
    int64_t m_nBufferStart = 0;
    int64_t m_nPos = 0;
    std::vector<BlockInfo> m_blocks; // innermost last
};

// Strings: 32-bit big-endian count of UTF-16 units, then the units least significant byte first. A null
// or empty string is written with the count 0; a count of 0 reads back as a null string.
CUDArch& operator<<(CUDArch& archive, const QString& string);
CUDArch& operator>>(CUDArch& archive, QString& string);

// Dates: seconds since 1970-01-01 00:00:00 UTC as a big-endian double (a null date is written as 0.0).
// Up to data version 6 a date was a string such as "2005-03-14 10:22:33 +0100"; one that cannot be
// parsed (or an empty one) reads as a null date. Dates are read as local time.
CUDArch& operator<<(CUDArch& archive, const QDateTime& date);
CUDArch& operator>>(CUDArch& archive, QDateTime& date);
// The same date as operator>>, in the given time spec (Qt::UTC or Qt::LocalTime). UTC is much cheaper
// to make, for the many dates of an item tree.
void readArchiveDate(CUDArch& archive, QDateTime& date, Qt::TimeSpec spec);

// Parses the text form of a date used by data versions up to 6; null when it does not parse.
QDateTime parseLegacyArchiveDate(const QString& text);
