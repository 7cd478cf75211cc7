// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/app_fixture.h"

#include <QImage>

// Sets up and takes down the program around a test; the home folder is made before the window and
// removed after it, so it exists for the window's whole life.
bool AppFixture::open()
{
    home_ = std::make_unique<FreshHome>();
    window_ = std::make_unique<ProgramWindow>();
    window_->show();
    return QTest::qWaitForWindowExposed(window_->root());
}

void AppFixture::close()
{
    // The window may be gone already: "Confirmar y Cerrar" destroys it.
    window_.reset();
    home_.reset();
}

QString AppFixture::home(const QString& path) const
{
    return home_->path(path);
}

bool has_pixel_of(const QImage& image, const QColor& colour)
{
    // Alpha is ignored, as QColor::rgb() is opaque; an empty image gives false.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb())
                return true;
    return false;
}
