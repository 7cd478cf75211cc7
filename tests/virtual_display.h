// SPDX-License-Identifier: GPL-3.0-or-later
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

    /// The id of the window titled exactly `title`, once it is on the screen; empty after a minute without
    /// it.
    QString window(const QString& title) const;

    /// Starts the program (`path`, the build's own unless told) on this display, with its home and runtime
    /// folders at `home`.
    void start_program(QProcess& program, const QString& home,
                       const QString& path = QStringLiteral(VORN_PROGRAM)) const;

    /// Starts a window manager (twm) that frames each window with a title bar, and waits until it holds the
    /// screen; false when it did not start or gave up.
    bool start_window_manager();

    /// Waits until the window manager has framed `window` and it and the program owning the window have
    /// each handled what the other sent: the window manager frames a window of this display's own (it does
    /// so after what it was asked before), then twice over the program answers two pings (the first after
    /// the events it had, the second after what it did about them) and the window manager frames another.
    /// False when something did not answer within a minute.
    bool settle(const QString& window) const;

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
