/*
 * Appends the selection step's frame to steps_container, whose layout must exist before this runs.
 */
#include "app/styles.h"
#include "app/vorn_backup.h"

#include <QBoxLayout>
#include <QFrame>

void VornBackup::setup_selection_step()
{
    selection_frame = make_frame(steps_container);
    selection_frame->setObjectName(QStringLiteral("selection_frame"));
    steps_container->layout()->addWidget(selection_frame);
}
