#include "app/styles.h"
#include "app/vorn_backup.h"

#include <QBoxLayout>
#include <QFrame>

void VornBackup::setup_schedule_step()
{
    schedule_frame = make_frame(steps_container);
    schedule_frame->setObjectName(QStringLiteral("schedule_frame"));
    steps_container->layout()->addWidget(schedule_frame);
}
