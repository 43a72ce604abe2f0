#pragma once

#include "Platform/DiscRecording/DiscRecorder.h"

#include <QByteArray>
#include <QStringList>

#include <memory>

class QProcess;

// Disc recording through xorriso. Every run starts with "-no_rc" so that no start-up file of the user
// or of the system changes what a run does; paths reach xorriso as separate arguments.
class XorrisoDiscRecorder : public DiscRecorder
{
    Q_OBJECT

public:
    static constexpr int kQueryMsecs = 120 * 1000;

    explicit XorrisoDiscRecorder(QObject* parent = nullptr);
    ~XorrisoDiscRecorder() override;

    QList<DiscBurner> burners(QString* error = nullptr) override;
    std::optional<DiscMediaFacts> mediaFacts(const QString& device, QString* error = nullptr) override;
    std::optional<qint64> estimateSize(const DiscBurnRequest& request, QString* error = nullptr) override;
    [[nodiscard]] bool startBurn(const DiscBurnRequest& request, QString* error = nullptr) override;
    [[nodiscard]] bool startErase(const QString& device, QString* error = nullptr) override;
    void cancel() override;
    bool isBusy() const override;

    // The xorriso program; tests may point it elsewhere.
    void setProgram(const QString& program);

    // Parsers of xorriso's reports.
    static QList<DiscBurner> parseDevices(const QString& report);
    static std::optional<qint64> parseImageSize(const QString& report);
    // The percentage of an "UPDATE" progress line; nothing for other lines.
    static std::optional<int> parseProgress(const QString& line);
    // The volume name as xorriso takes it (at most 32 bytes, cut at a character boundary).
    static QString volumeIdFor(const QString& name);

    // The argument list of a burn (without the program).
    static QStringList burnArguments(const DiscBurnRequest& request);

private:
    struct Run;

    bool runQuery(const QStringList& arguments, QString* output, QString* error);
    bool validate(const DiscBurnRequest& request, QString* error) const;
    bool startRun(const QStringList& arguments, const QString& device, QString* error);
    void onOutput();
    void onFinished(int exitCode, bool crashed);

    QString m_program;
    std::unique_ptr<Run> m_run;
};
