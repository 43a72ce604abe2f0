#pragma once

// Asked by the function selector before it moves: from and to are segments 1 (Backup), 2 (Clone) and
// 3 (Synchronize). The controller switches the function itself before it answers yes.
class IVXFuncSelectorController
{
public:
    virtual ~IVXFuncSelectorController() = default;
    virtual bool funcSelectorNeedChangeFromIndex(int from, int to) = 0;
};
