#pragma once

#include <QString>
#include <QtGlobal>

// What a burner says about the medium in it, read from xorriso's "-toc" and "-tell_media_space"
// reports. Sizes are in bytes (blocks of 2048 bytes).
struct DiscMediaFacts
{
    static constexpr qint64 kBlockSize = 2048;
    // No medium (nor an image file's file system) holds more; a larger amount in a report is taken as
    // unknown rather than let it overflow a conversion.
    static constexpr qint64 kMaxBytes = qint64(1) << 53;

    enum class State
    {
        NoMedium,
        Blank,
        Appendable,
        Closed,
        Unknown
    };

    // The medium's type as the drive names it ("CD-R", "DVD+RW", "DVD-R sequential recording",
    // "stdio file, overwriteable"); empty without a medium.
    QString mediaType;
    State state = State::NoMedium;
    int sessions = 0;
    // The space a new session may fill ("Media space"), else the writable blocks, else the summary's
    // free amount.
    qint64 freeBytes = 0;
    qint64 dataBytes = 0;
    // The medium can be blanked and written again (CD-RW, DVD-RW, DVD+RW, DVD-RAM, BD-RE, image files).
    bool erasable = false;
    // The volume name of the last session, when there is one.
    QString volumeName;

    bool isPresent() const
    {
        return state != State::NoMedium;
    }
    // A new session can be written (blank or appendable media).
    bool isWritable() const
    {
        return state == State::Blank || state == State::Appendable;
    }
    // The plain media family without the recording mode: "CD-R", "DVD-R", "DVD+RW", "Image"...
    QString mediaKind() const;

    // Parses the report lines (stdout and stderr may be mixed); lines that are not media facts are
    // skipped.
    static DiscMediaFacts parse(const QString& report);
};
