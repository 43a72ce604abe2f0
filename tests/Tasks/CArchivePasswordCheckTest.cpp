#include "Stowen/Tasks/CArchivePasswordCheck.h"
#include "Stowen/Tasks/CArchiveToolArgs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct Row
{
    const char* name;
    const char* cipher;
    bool compressed;
    qsizetype fileBytes; // random bytes of the one file archived
    qsizetype volumeBytes; // split into volumes of this size; 0 whole
};

const Row kRows[] = {
    {"aes256_gz", "aes-256-cbc", true, 200000, 0},
    {"aes128_tar", "aes-128-cbc", false, 200000, 0},
    {"des3_gz", "des3", true, 3000, 0},
    {"bf_tar", "bf", false, 3000, 0},
    {"bf_gz", "bf", true, 3000, 0},
    // The whole archive is shorter than what the check reads.
    {"tiny_gz", "aes-256-cbc", true, 10, 0},
    {"tiny_tar", "aes-256-cbc", false, 10, 0},
    // The first volume is shorter than a tar block: the check reads on into the next ones.
    {"split_tar", "aes-256-cbc", false, 3000, 300},
    {"split_gz", "aes-128-cbc", true, 100000, 4096},
};

class ArchivePasswordCheck : public ::testing::TestWithParam<Row>
{
protected:
    // An archive as a build makes it (tar, then openssl with MD5 key derivation), whole or in volumes;
    // the files the check reads.
    QStringList makeArchive(const Row& row, const QString& password)
    {
        const QString folder = dir.filePath(QStringLiteral("Folder"));
        EXPECT_TRUE(QDir().mkpath(folder));
        QFile data(folder + QStringLiteral("/data.bin"));
        EXPECT_TRUE(data.open(QIODevice::WriteOnly));
        QByteArray bytes(row.fileBytes, '\0');
        QRandomGenerator generator(7);
        for (char& c : bytes) {
            c = char(generator.bounded(256));
        }
        data.write(bytes);
        data.close();
        QFile secret(dir.filePath(QStringLiteral("secret")));
        EXPECT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write(password.toUtf8() + '\n');
        secret.close();

        const QString archive = dir.filePath(QStringLiteral("archive"));
        QString script =
            QStringLiteral("tar -c%1f - -C \"$1\" Folder | openssl enc -%2 -salt -md md5 %3 -pass file:\"$2\"")
                .arg(row.compressed ? QStringLiteral("z") : QString(),
                     QString::fromLatin1(row.cipher),
                     QString::fromLatin1(row.cipher) == QLatin1String("bf")
                         ? QStringLiteral("-provider legacy -provider default")
                         : QString());
        script += row.volumeBytes ? QStringLiteral(" | split -b %1 -a 3 - \"$3.\"").arg(row.volumeBytes)
                                  : QStringLiteral(" > \"$3\"");
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-ec"), script, QStringLiteral("sh"), dir.path(), secret.fileName(), archive});
        EXPECT_TRUE(shell.waitForFinished(60000));
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().constData();
        if (!row.volumeBytes) {
            return {archive};
        }
        QStringList volumes;
        for (const QString& name : QDir(dir.path()).entryList({QStringLiteral("archive.*")}, QDir::Files, QDir::Name)) {
            volumes << dir.filePath(name);
        }
        EXPECT_GE(volumes.size(), 2);
        return volumes;
    }
    static QStringList decryption(const char* cipher)
    {
        CArchiveToolArgs::Tools tools;
        tools.encryption = QStringLiteral("/usr/bin/openssl");
        return CArchiveToolArgs::decryption(tools, QString::fromLatin1(cipher));
    }

    QTemporaryDir dir;
};

} // namespace

// The archive's own password opens it; any other does not, with every cipher, with and without gzip,
// whole or split, and also when the archive is shorter than what the check reads.
TEST_P(ArchivePasswordCheck, OnlyTheArchivesOwnPasswordOpensIt)
{
    const Row row = GetParam();
    ASSERT_TRUE(dir.isValid());
    const QStringList files = makeArchive(row, QStringLiteral("the earlier one"));
    const QStringList tool = decryption(row.cipher);
    EXPECT_EQ(CArchivePasswordCheck::check(tool, files, row.compressed, QStringLiteral("the earlier one")),
              CArchivePasswordCheck::Opens);
    for (const QString& wrong :
         {QStringLiteral("the later one"), QStringLiteral("x"), QStringLiteral("the earlier on")}) {
        EXPECT_EQ(CArchivePasswordCheck::check(tool, files, row.compressed, wrong), CArchivePasswordCheck::DoesNotOpen)
            << wrong.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Ciphers, ArchivePasswordCheck, ::testing::ValuesIn(kRows), [](const auto& info) {
    return std::string(info.param.name);
});

// When it cannot tell, the check says so and the restore goes on as before: an archive that is missing
// or not in the encryption tool's salted form, or a tool that does not run.
TEST(ArchivePasswordCheckUnknown, WhatCannotBeToldIsNotCalledWrong)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plain = dir.filePath(QStringLiteral("plain.tgz"));
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2048, 'A'));
    file.close();
    CArchiveToolArgs::Tools tools;
    tools.encryption = QStringLiteral("/usr/bin/openssl");
    const QStringList tool = CArchiveToolArgs::decryption(tools, QStringLiteral("aes-256-cbc"));
    EXPECT_EQ(CArchivePasswordCheck::check(tool, {dir.filePath(QStringLiteral("missing"))}, true, QStringLiteral("pw")),
              CArchivePasswordCheck::Unknown);
    EXPECT_EQ(CArchivePasswordCheck::check(tool, {plain}, true, QStringLiteral("pw")), CArchivePasswordCheck::Unknown);

    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("Salted__12345678") + QByteArray(2048, 'B'));
    file.close();
    tools.encryption = dir.filePath(QStringLiteral("no such tool"));
    EXPECT_EQ(
        CArchivePasswordCheck::check(
            CArchiveToolArgs::decryption(tools, QStringLiteral("aes-256-cbc")), {plain}, true, QStringLiteral("pw")),
        CArchivePasswordCheck::Unknown);
}
