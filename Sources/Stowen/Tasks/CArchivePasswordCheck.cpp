#include "Stowen/Tasks/CArchivePasswordCheck.h"

#include "Platform/Files/FileUtils.h"
#include "Platform/Keychain/SecretWipe.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/UniqueFd.h"

#include <QFile>

#include <optional>

#include <zlib.h>

namespace {

constexpr int kToolTimeoutMsecs = 30000;
constexpr qsizetype kTarBlock = 512;

// Up to count bytes from the start of the files read one after another.
std::optional<QByteArray> readBeginning(const QStringList& files, qsizetype count)
{
    QByteArray bytes;
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        bytes += file.read(count - bytes.size());
        if (bytes.size() >= count) {
            break;
        }
    }
    return bytes;
}

// A tar header block: its checksum (the sum of its bytes, the checksum field taken as blanks, unsigned
// or, as old archivers wrote it, signed) matches, or the block is the archive's end (all zeros).
bool isTarBlock(const QByteArray& block)
{
    if (block.count('\0') == block.size()) {
        return true;
    }
    long long stored = 0;
    bool digits = false;
    for (int i = 148; i < 156; ++i) {
        const char c = block.at(i);
        if (c >= '0' && c <= '7') {
            stored = stored * 8 + (c - '0');
            digits = true;
        } else if (c == ' ' && !digits) {
            continue;
        } else {
            break;
        }
    }
    if (!digits) {
        return false;
    }
    long long unsignedSum = 0;
    long long signedSum = 0;
    for (int i = 0; i < kTarBlock; ++i) {
        const char c = (i >= 148 && i < 156) ? ' ' : block.at(i);
        unsignedSum += static_cast<unsigned char>(c);
        signedSum += static_cast<signed char>(c);
    }
    return stored == unsignedSum || stored == signedSum;
}

} // namespace

CArchivePasswordCheck::Result CArchivePasswordCheck::judgeBeginning(const QByteArray& plain, bool compressed)
{
    if (!compressed) {
        if (plain.size() < kTarBlock) {
            return Unknown;
        }
        return isTarBlock(plain.left(kTarBlock)) ? Opens : DoesNotOpen;
    }

    // The gzip stream is inflated until its first tar block is out. gzip's own header (magic, method,
    // reserved flags) and the deflate data that follows fail at once on noise.
    z_stream stream = {};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        return Unknown;
    }
    QByteArray out(kTarBlock, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    stream.avail_in = uInt(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    int status = Z_OK;
    while (status == Z_OK && stream.avail_out > 0 && stream.avail_in > 0) {
        status = inflate(&stream, Z_NO_FLUSH);
    }
    const qsizetype produced = out.size() - qsizetype(stream.avail_out);
    inflateEnd(&stream);
    if (status == Z_DATA_ERROR || status == Z_NEED_DICT) {
        return DoesNotOpen;
    }
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        return Unknown;
    }
    if (produced == kTarBlock) {
        return isTarBlock(out) ? Opens : DoesNotOpen;
    }
    // A whole gzip stream, or the start of one, that holds less than a block: the password is right,
    // whatever the archiver then makes of it.
    if (status == Z_STREAM_END || produced > 0) {
        return Opens;
    }
    return Unknown;
}

CArchivePasswordCheck::Result CArchivePasswordCheck::check(const QStringList& decryption,
                                                           const QStringList& files,
                                                           bool compressed,
                                                           const QString& password)
{
    if (decryption.isEmpty() || files.isEmpty() || password.isEmpty()) {
        return Unknown;
    }
    const std::optional<QByteArray> encrypted = readBeginning(files, kProbeSize);
    // The tool's salted form begins with its magic; anything else the tool itself reports.
    if (!encrypted || !encrypted->startsWith("Salted__")) {
        return Unknown;
    }
    UniqueFd input = FileUtils::memoryFile("archive", *encrypted);
    UniqueFd output = FileUtils::memoryFile("plain", QByteArray());
    QByteArray secret = password.toUtf8();
    UniqueFd passwordFile = FileUtils::memoryFile("password", secret);
    SecretWipe::wipe(secret);
    if (!input.isValid() || !output.isValid() || !passwordFile.isValid()) {
        return Unknown;
    }
    ChildProcess tool;
    if (!tool.start(
            decryption.first(), decryption.mid(1), {{0, input.get()}, {1, output.get()}, {3, passwordFile.get()}})) {
        return Unknown;
    }
    passwordFile.reset();
    if (!tool.waitForExit(kToolTimeoutMsecs)) {
        tool.terminate();
        return Unknown;
    }
    // A beginning that is not the whole archive always ends the tool with an error: its last block is
    // incomplete. Only a signal says that the tool itself failed.
    if (tool.exitStatus() < 0 || tool.exitStatus() > 128) {
        return Unknown;
    }
    QFile plain;
    if (!plain.open(output.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !plain.seek(0)) {
        return Unknown;
    }
    return judgeBeginning(plain.readAll(), compressed);
}
