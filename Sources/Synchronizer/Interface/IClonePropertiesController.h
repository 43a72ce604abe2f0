#pragma once

#include "Synchronizer/Interface/ISynchronPropertiesController.h"

// The properties sheet of a cloning project: whether files missing from the source are deleted on the
// destination, the colour of the project's tab and the schedule. It is the synchronisation sheet's
// mechanics with its own arrangement: no exclusion group (a clone's exclusions are chosen in its
// content tree), no date option and no network controls; OK touches nothing else of the project.
class IClonePropertiesController : public ISynchronPropertiesController
{
    Q_OBJECT

public:
    explicit IClonePropertiesController(QWidget* parent = nullptr);

    static IClonePropertiesController* sharedClonePropertiesController();

    void updateControls() override;
    void updateSynchron() override;
    void updateAutoMountControls() override;
    void helpPressed() override;
};
