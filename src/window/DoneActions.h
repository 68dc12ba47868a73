#pragma once
// The two actions of the done screen's buttons: the only places where the
// window calls the model's operations itself. Each runs within the press, on
// the GUI thread, taking the operations from the model at that moment.

class Installer;

namespace DoneActions {

// Opens the installed application, moves the installer to the Trash, quits;
// each event goes out after the operation it reports.
void openAndFinish(const Installer &model);

// Moves the installer to the Trash and quits.
void trashAndQuit(const Installer &model);

} // namespace DoneActions
