#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

/// A virtual X display of its own (Xvfb) for the length of a test, with xdotool to find windows and press
/// keys on it, and the window manager's close request sent to a window.
class VirtualDisplay
{
public:
    /// Starts Xvfb; name() is empty when it did not come up.
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    /// The display's name for DISPLAY, such as ":1".
    QString name() const { return name_; }

    /// Runs xdotool on this display; its standard output, or empty text when it failed or took too long.
    QString xdotool(const QStringList& arguments) const;

    /// The id of the window titled exactly `title`, once it is on the screen; empty after 10 s without it.
    QString window(const QString& title) const;

    /// Sends `window` what a window manager sends when its close button is pressed (WM_DELETE_WINDOW).
    bool request_close(unsigned int window) const;

private:
    QProcess server_;
    QString name_;
};
