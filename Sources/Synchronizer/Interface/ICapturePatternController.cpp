/*
 * Builds the option rows shown inside the capture file panel and reads the user's choices back
 * from them. makeAccessoryView() creates the widgets and records them in the controller; the
 * setters and getters work on the view made last, so it has to exist before a rule is set. The
 * widgets belong to their Qt parent, and once they are destroyed the getters fall back to their
 * defaults.
 */
#include "Synchronizer/Interface/ICapturePatternController.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// The controller is not a QObject and has no tr() of its own; the class name serves as the
// translation context.
QString tr(const char* text)
{
    return QCoreApplication::translate("ICapturePatternController", text);
}

} // namespace

ICapturePatternController* ICapturePatternController::sharedCapturePatternController()
{
    static ICapturePatternController controller;
    return &controller;
}

QWidget* ICapturePatternController::makeAccessoryView(QWidget* parent)
{
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("accessoryView"));
    auto* rules = new QWidget(view);
    rules->setObjectName(QStringLiteral("makePatternRules"));
    auto* rulesLayout = new QHBoxLayout(rules);
    rulesLayout->setContentsMargins(0, 0, 0, 0);
    m_makePatternRules = new QButtonGroup(view);
    const char* titles[] = {"By extension (*.ext)", "By name (name.*)", "By whole name"};
    for (int rule = 0; rule < 3; ++rule) {
        auto* button = new QRadioButton(tr(titles[rule]), rules);
        button->setObjectName(QStringLiteral("patternRule%1").arg(rule));
        // The rule number doubles as the button's id, so checkedId() is the rule.
        m_makePatternRules->addButton(button, rule);
        rulesLayout->addWidget(button);
    }
    rulesLayout->addStretch();
    m_makePatternRules->button(0)->setChecked(true);
    m_combinePatternWithPrev = new QCheckBox(tr("Combine with the previous pattern"), view);
    m_combinePatternWithPrev->setObjectName(QStringLiteral("combinePatternWithPrev"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(rules);
    layout->addWidget(m_combinePatternWithPrev);
    m_accessoryView = view;
    return view;
}

QWidget* ICapturePatternController::getAccessoryView() const
{
    return m_accessoryView;
}

void ICapturePatternController::setPatternRule(int rule)
{
    // The button group is a plain pointer that dies with the view, so the guarded view pointer has
    // to be tested first. A rule without a button leaves the selection as it is.
    if (m_accessoryView && m_makePatternRules) {
        if (QAbstractButton* button = m_makePatternRules->button(rule)) {
            button->setChecked(true);
        }
    }
}

int ICapturePatternController::getPatternRule() const
{
    if (!m_accessoryView || !m_makePatternRules) {
        return 0;
    }
    // checkedId() is -1 when no button is checked; that is read as rule 0.
    return std::max(0, m_makePatternRules->checkedId());
}

void ICapturePatternController::setCombPatWithPrev(bool combine)
{
    if (m_combinePatternWithPrev) {
        m_combinePatternWithPrev->setChecked(combine);
    }
}

bool ICapturePatternController::isCombPatWithPrev() const
{
    return m_combinePatternWithPrev ? m_combinePatternWithPrev->isChecked() : true;
}
