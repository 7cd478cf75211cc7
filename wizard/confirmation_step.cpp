/*
 * Makes the confirmation step's frame, still empty, and adds it to steps_container, whose layout
 * must already exist.
 */
#include "app/styles.h"
#include "app/vorn_backup.h"

#include <QBoxLayout>
#include <QFrame>

void VornBackup::setup_confirmation_step()
{
    confirmation_frame = make_frame(steps_container);
    confirmation_frame->setObjectName(QStringLiteral("confirmation_frame"));
    steps_container->layout()->addWidget(confirmation_frame);
}
