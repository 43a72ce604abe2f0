#pragma once

class QFileDialog;
class QLabel;
class QWidget;
class QString;

// The file panels are Qt's own file dialog with controls of ours added: a prompt line along the top
// and the create-folder button shown or hidden.
class FilePanelLayout
{
public:
    // Makes the prompt line (centred, no frame) and puts it above the panel's own controls.
    static QLabel* insertPromptLine(QFileDialog* panel);
    static void setCreateFolderVisible(QFileDialog* panel, bool visible);
    // Puts a view of the caller's below the panel's own controls (the panel takes it as its child).
    static void addAccessoryView(QFileDialog* panel, QWidget* view);
    // Opens the panel in defaultPath when it names a folder (or a file's folder), else in the folder
    // the last panel was confirmed in, else in the user's home: never in the working folder ("/").
    static void openInFolder(QFileDialog* panel, const QString& defaultPath);
    // Remembers the folder of a confirmed panel for the next one.
    static void rememberFolder(QFileDialog* panel);
    static void forgetFolder();

    // Makes the panel answer with the names typed into its name field when they were typed after the
    // last click on a row: while a name is typed the panel selects, in passing, the rows that the text
    // names on the way (S before S4), and a selected row would otherwise be the answer. A row clicked
    // (or chosen with the keys in the file view) after the typing is the answer, as a click is.
    static void followTypedNames(QFileDialog* panel);
    // Called as the panel is confirmed (its accept()): when the typed names are the answer, the rows
    // selected in passing are let go, so that the panel's choice is what the name field says.
    static void takeTypedNames(QFileDialog* panel);
};
