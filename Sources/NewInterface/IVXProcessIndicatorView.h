#pragma once

#include <QRectF>
#include <QWidget>

class IVXProcessIndicatorReceiver;

// The round main button with the progress track running through it: grey and idle in state 0 (no
// clicks), blue (ready) or red (stop) in states 1 and 2 over a dark track that fills in blue, the left
// half from 0 to 50 percent and the right half from 50 to 100. Only a click inside the button's circle
// counts; any other press goes on to the frame (which moves the window).
class IVXProcessIndicatorView : public QWidget
{
    Q_OBJECT

public:
    enum ButtonState
    {
        StateNone = 0,
        StateReady = 1,
        StateStop = 2,
    };

    // The pieces of the track and of the progress, measured from the view's bottom-left corner.
    struct TrackGeometry
    {
        qreal a = 0; // start of the left fill
        qreal b = 0; // left inner end
        qreal c = 0; // centre
        qreal d = 0; // start of the right fill
        qreal e = 0; // right end
    };

    explicit IVXProcessIndicatorView(QWidget* parent = nullptr);

    void setReceiver(IVXProcessIndicatorReceiver* receiver)
    {
        m_idReceiver = receiver;
    }
    IVXProcessIndicatorReceiver* receiver() const
    {
        return m_idReceiver;
    }

    int buttonState() const
    {
        return m_buttonState;
    }
    int indicatorState() const
    {
        return int(m_indicatorState);
    }
    void setButtonState(int state);
    void setIndicatorState(float percent);
    void setStateButton(int state, double percent);
    bool isHilited() const
    {
        return m_bHilited;
    }
    // Where the button image was last drawn (view coordinates); its inscribed circle is the hit area.
    QRectF buttonFrame() const
    {
        return m_buttonFrame;
    }
    bool isInsideButton(const QPointF& point) const;

    TrackGeometry trackGeometry() const;
    // Widths of the left and right fill for a progress in percent, never beyond their halves.
    static std::pair<qreal, qreal> progressWidths(const TrackGeometry& track, qreal percent);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF placeButton(const QString& image, qreal y) const;
    void drawBackupIndicator(QPainter& painter, qreal y);
    void drawButton(QPainter& painter, qreal y);
    QString buttonImage() const;

    float m_indicatorState = 0;
    QRectF m_buttonFrame;
    int m_buttonState = StateNone;
    IVXProcessIndicatorReceiver* m_idReceiver = nullptr; // not owned
    bool m_bHilited = false;
};
