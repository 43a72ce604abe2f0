#pragma once

class QFileDialog;
class QLabel;

// The file panels are Qt's own file dialog with controls of ours added: a prompt line along the top
// and the create-folder button shown or hidden.
class FilePanelLayout
{
public:
    // Makes the prompt line (centred, no frame) and puts it above the panel's own controls.
    static QLabel* insertPromptLine(QFileDialog* panel);
    static void setCreateFolderVisible(QFileDialog* panel, bool visible);
};
