#pragma once
// Placeholder until the window's own view lands.
#include <QWidget>
class Installer;
class InstallerView : public QWidget {
public:
    explicit InstallerView(Installer &model, QWidget *parent = nullptr);
};
