#ifndef CALDRITH_MAINWINDOW_H
#define CALDRITH_MAINWINDOW_H

#include <QMainWindow>

struct MainWindowPrivate;

// The application's only top-level window: the render area and the control panel.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

private:
    MainWindowPrivate *d;
};

#endif
