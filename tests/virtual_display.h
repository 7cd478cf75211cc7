#pragma once

#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

/// A virtual X display of its own (Xvfb) for the length of a test, with xdotool to find windows and press
/// keys on it, and the window manager's close request sent to a window.
class VirtualDisplay
{
public:
    /// Starts Xvfb with a screen of `size`; name() is empty when it did not come up.
    explicit VirtualDisplay(QSize size = QSize(1280, 900));
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    /// The display's name for DISPLAY, such as ":1".
    QString name() const { return name_; }

    /// Runs xdotool on this display; its standard output, or empty text when it failed or took too long.
    QString xdotool(const QStringList& arguments) const;

    /// The id of the window titled exactly `title`, once it is on the screen; empty after 10 s without it.
    QString window(const QString& title) const;

    /// Starts the program itself on this display, with its home and runtime folders at `home`.
    void start_program(QProcess& program, const QString& home) const;

    /// Starts a window manager (twm) that frames each window with a title bar; false when it did not start.
    bool start_window_manager();

    /// Where the window `window` stands on the screen, without its frame.
    QRect geometry(const QString& window) const;

    /// Sends `window` what a window manager sends when its close button is pressed (WM_DELETE_WINDOW).
    bool request_close(unsigned int window) const;

private:
    QProcess server_;
    QProcess window_manager_;
    QTemporaryDir config_;
    QString name_;
};
