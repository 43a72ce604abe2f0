#pragma once

#include <QPointer>

class QButtonGroup;
class QCheckBox;
class QWidget;

// The accessory view of the capture panel: the rule that turns the chosen file into a pattern (0 its
// extension, 1 its name, 2 its whole name) and whether the pattern joins the one already typed. A new
// view is made for every capture; the choices are read when the panel closes.
class ICapturePatternController
{
public:
    static ICapturePatternController* sharedCapturePatternController();

    // Makes the view (objectName "accessoryView") as a child of parent.
    QWidget* makeAccessoryView(QWidget* parent);
    QWidget* getAccessoryView() const;

    void setPatternRule(int rule);
    // The selected rule; 0 without a view.
    int getPatternRule() const;
    void setCombPatWithPrev(bool combine);
    // The combine box; true without a view.
    bool isCombPatWithPrev() const;

private:
    QPointer<QWidget> m_accessoryView;
    QPointer<QCheckBox> m_combinePatternWithPrev;
    QButtonGroup* m_makePatternRules = nullptr; // child of the view
};
