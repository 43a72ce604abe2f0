#pragma once

#include "Platform/DiscRecording/DiscRecorder.h"

#include <QMap>

// Disc recording for tests of the screens that burn: burners and their media are set by the test, a
// burn writes nothing and changes the medium's facts as a real one would, and every request is kept.
// A burn or an erase ends on the next turn of the event loop (or when the test says, when held).
class FakeDiscRecorder : public DiscRecorder
{
    Q_OBJECT

public:
    // Bytes a session takes beyond its files (file-system structures), a whole number of blocks.
    static constexpr qint64 kSessionOverhead = 64 * DiscMediaFacts::kBlockSize;

    explicit FakeDiscRecorder(QObject* parent = nullptr);

    void addBurner(const DiscBurner& burner, const DiscMediaFacts& media);
    void setMedia(const QString& device, const DiscMediaFacts& media);
    // The next burn or erase fails with this text (once).
    void failNext(const QString& error);
    // Runs stay unfinished until finishHeld() (for tests of progress and cancel).
    void setHold(bool hold);
    void finishHeld();

    QList<DiscBurnRequest> burnRequests() const
    {
        return m_requests;
    }
    QStringList erasedDevices() const
    {
        return m_erased;
    }

    QList<DiscBurner> burners(QString* error = nullptr) override;
    std::optional<DiscMediaFacts> mediaFacts(const QString& device, QString* error = nullptr) override;
    std::optional<qint64> estimateSize(const DiscBurnRequest& request, QString* error = nullptr) override;
    [[nodiscard]] bool startBurn(const DiscBurnRequest& request, QString* error = nullptr) override;
    [[nodiscard]] bool startErase(const QString& device, QString* error = nullptr) override;
    void cancel() override;
    bool isBusy() const override;

private:
    struct Pending
    {
        QString device;
        bool erase = false;
        bool appendable = true;
        qint64 bytes = 0;
    };
    void scheduleFinish();
    void finish();

    QList<DiscBurner> m_burners;
    QMap<QString, DiscMediaFacts> m_media;
    QList<DiscBurnRequest> m_requests;
    QStringList m_erased;
    QString m_failNext;
    bool m_hold = false;
    bool m_busy = false;
    Pending m_pending;
};
