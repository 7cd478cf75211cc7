// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/program_window.h"
#include "app/vorn_backup.h"
#include "tests/support/environment.h"

#include <QAbstractButton>
#include <QTest>
#include <QWidget>

#include <memory>

/// The program's main window as a start opens it (ProgramWindow), shown on the offscreen screen, with a
/// fresh HOME (the record of runs in it too), as the tests of the windows need it.
class AppFixture
{
public:
    /// Builds and shows the program; false when its window did not come up.
    bool open();
    /// Closes the main window and the program, and removes the home folder.
    void close();

    QWidget* root() const { return window_ ? window_->root() : nullptr; }
    VornBackup& app() const { return window_->app(); }
    /// A path inside the home folder.
    QString home(const QString& path = {}) const;

    /// The widget called `name` in the main window; the test stops when there is none.
    template <typename T = QAbstractButton> T* find(const char* name) const
    {
        T* widget = root() ? root()->findChild<T*>(QLatin1String(name)) : nullptr;
        if (!widget)
            qFatal("no widget named %s", name);
        return widget;
    }
    /// A left click on the button called `name`.
    void click(const char* name) const { QTest::mouseClick(find(name), Qt::LeftButton); }

private:
    std::unique_ptr<FreshHome> home_;
    std::unique_ptr<ProgramWindow> window_;
};

/// Whether some pixel of `image` has exactly `colour`.
bool has_pixel_of(const QImage& image, const QColor& colour);
