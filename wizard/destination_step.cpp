/*
 * Makes the destination step's frame, still empty, and adds it to steps_container, whose layout
 * must already exist.
 */
#include "app/styles.h"
#include "app/vorn_backup.h"

#include <QBoxLayout>
#include <QFrame>

void VornBackup::setup_destination_step()
{
    destination_frame = make_frame(steps_container);
    destination_frame->setObjectName(QStringLiteral("destination_frame"));
    steps_container->layout()->addWidget(destination_frame);
}
