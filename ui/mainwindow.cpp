#include "ui/mainwindow.h"

#include "ui_mainwindow.h"

struct MainWindowPrivate
{
    Ui::MainWindowClass form;
};

MainWindow::MainWindow()
    : QMainWindow(nullptr)
    , d(new MainWindowPrivate)
{
    d->form.setupUi(this);
    d->form.volumeInfoContainer->hide();
}

MainWindow::~MainWindow()
{
    delete d;
}
