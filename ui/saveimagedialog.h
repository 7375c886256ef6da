#ifndef CALDRITH_SAVEIMAGEDIALOG_H
#define CALDRITH_SAVEIMAGEDIALOG_H

#include <QDialog>

class QLineEdit;
class QSpinBox;

// Asks where to save the picture and at what size: the render area's size
// unless the user picks another. Accepts only a name whose format Qt writes
// (a name without a suffix becomes a PNG), and asks before replacing a file.
class SaveImageDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SaveImageDialog(QWidget *parent = nullptr);

    void setFileName(const QString &fileName);
    QString fileName() const;
    // The render area's size: the start and what "Window size" returns to.
    void setWindowSize(const QSize &size);
    QSize imageSize() const;

    void accept() override;

private:
    void browse();

    QLineEdit *m_file;
    QSpinBox *m_width;
    QSpinBox *m_height;
    QSize m_windowSize;
    QString m_confirmed; // the name the file dialog already asked to replace
};

#endif
