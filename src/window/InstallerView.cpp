#include "window/InstallerView.h"
#include "core/Installer.h"
InstallerView::InstallerView(Installer &, QWidget *parent) : QWidget(parent) { setFixedSize(760, 470); }
