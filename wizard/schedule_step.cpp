/*
 * Builds the wizard's schedule step and decides when the user may leave it. setup_schedule_step
 * must run first: it makes the page, gives the kind, hour and minute their starting texts, and has
 * the helpers fill the application's widget pointers, which the other methods then use. Clicking a
 * kind shows or hides the groups below, while the fields and buttons are bound to text variables
 * of the same object. Going forward reads those variables, stores the outcome in schedule_time as
 * text and opens step 4; a time that isn't valid brings a warning and no move.
 */
#include "app/vorn_backup.h"
#include "engine/clock.h"
#include "plan/schedule_kind.h"
#include "plan/time_check.h"
#include "widgets/dialogs.h"
#include "widgets/free_spin_box.h"
#include "widgets/layout.h"
#include "widgets/styles.h"
#include "wizard/page_parts.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace {

// One row of the kind table. `value` is the exact text that its button stands for in schedule_var,
// the same text the methods below compare with the schedule_kind constants.
struct Choice
{
    const char* name;
    QString text;
    QString value;
};

// Makes a field from 0 to `maximum`, owned by `parent` and not yet bound to a variable. Its text
// is still checked on the way forward.
FreeSpinBox* make_time_box(QWidget* parent, int maximum, const QString& name)
{
    auto* box = new FreeSpinBox(0, maximum, parent);
    box->setObjectName(name);
    box->setFont(QFont(QStringLiteral("Arial"), 11));
    return box;
}

// The three kinds of plan, each choice also showing or hiding the groups below.
void add_kind_buttons(VornBackup& app)
{
    // Needs app.schedule_frame, so the page must have been added before this helper is called.
    auto* kinds = make_frame(app.schedule_frame);
    kinds->setObjectName(QStringLiteral("schedule_kinds"));
    pack(box_layout(app.schedule_frame), kinds, QMargins(20, 15, 20, 15));
    auto* kinds_column = make_column(kinds);
    const Choice kind_choices[] = {
        {"schedule_once", QStringLiteral("Una sola vez (realizar ahora)"), schedule_kind::once},
        {"schedule_daily", QStringLiteral("Todos los días"), schedule_kind::daily},
        {"schedule_weekly", QStringLiteral("Una vez a la semana"), schedule_kind::weekly},
    };
    QList<QPair<QRadioButton*, QString>> kind_buttons;
    for (const Choice& choice : kind_choices) {
        auto* radio = make_radio_button(kinds, choice.text);
        radio->setObjectName(QLatin1String(choice.name));
        pack(kinds_column, radio, QMargins(0, 5, 0, 5), Place::start);
        // The lambda holds `app` by reference, so the application object must live as long as this
        // connection. With app.root as the context, Qt drops the connection when root is
        // destroyed. The handler looks at schedule_var, which the binding after the loop keeps in
        // step with the buttons.
        QObject::connect(radio, &QRadioButton::clicked, app.root, [&app] { app.toggle_schedule_options(); });
        kind_buttons.append({radio, choice.value});
    }
    bind_radio_buttons(app.schedule_var, kind_buttons);
}

// The hour and minute fields and the button that sets them to the time now.
void add_time_group(VornBackup& app)
{
    // The frame is kept in the application object because toggle_schedule_options hides and shows
    // the group as a whole, with the fields and the button inside it.
    app.time_selection_frame = add_captioned_group(app.schedule_frame, "time_selection_frame",
                                                   QStringLiteral("Hora de ejecución:"), 15);
    QBoxLayout* time_column = box_layout(app.time_selection_frame);
    auto* fields = make_frame(app.time_selection_frame);
    fields->setObjectName(QStringLiteral("time_fields"));
    pack(time_column, fields, QMargins(0, 10, 0, 10));
    auto* fields_row = make_row(fields);
    app.hour_spinbox = make_time_box(fields, 23, QStringLiteral("hour_spinbox"));
    // hour_var already holds "12" here, since setup_schedule_step sets the texts before it builds
    // the widgets.
    bind_spin_box(app.hour_var, app.hour_spinbox);
    pack(fields_row, app.hour_spinbox, QMargins(5, 0, 5, 0));
    auto* separator = make_label(fields, QStringLiteral(":"), QStringLiteral("Subtitle.TLabel"));
    separator->setObjectName(QStringLiteral("time_separator"));
    pack(fields_row, separator, QMargins());
    app.minute_spinbox = make_time_box(fields, 59, QStringLiteral("minute_spinbox"));
    bind_spin_box(app.minute_var, app.minute_spinbox);
    pack(fields_row, app.minute_spinbox, QMargins(5, 0, 5, 0));
    app.now_button =
        make_button(app.time_selection_frame, QStringLiteral("\U0001F552 Establecer Hora Actual"),
                    QStringLiteral("Secondary.TButton"));
    app.now_button->setObjectName(QStringLiteral("now_button"));
    pack(time_column, app.now_button, QMargins(0, 10, 0, 10));
}

// The seven days of a weekly plan, Sunday first.
void add_weekday_group(VornBackup& app)
{
    app.weekday_selection_frame = add_captioned_group(app.schedule_frame, "weekday_selection_frame",
                                                      QStringLiteral("Día de la semana:"), 10);
    auto* days = make_frame(app.weekday_selection_frame);
    days->setObjectName(QStringLiteral("weekday_buttons"));
    pack(box_layout(app.weekday_selection_frame), days, QMargins(0, 10, 0, 10));
    auto* days_grid = new QGridLayout(days);
    // 2 px either side of each button.
    days_grid->setContentsMargins(2, 0, 2, 0);
    // Two neighbours at 2 px each make 4 between buttons; the margins leave 2 at either end.
    days_grid->setHorizontalSpacing(4);
    // The array position becomes the stored day number, so this order is part of the saved meaning
    // and not only of the display.
    const QString day_names[] = {QStringLiteral("Domingo"), QStringLiteral("Lunes"),
                                 QStringLiteral("Martes"),  QStringLiteral("Miércoles"),
                                 QStringLiteral("Jueves"),  QStringLiteral("Viernes"),
                                 QStringLiteral("Sábado")};
    QList<QPair<QRadioButton*, QString>> day_buttons;
    for (int day = 0; day < 7; ++day) {
        auto* radio = make_radio_button(days, day_names[day]);
        radio->setObjectName(QStringLiteral("weekday_%1").arg(day));
        days_grid->addWidget(radio, 0, day);
        // The stored value is the position as text: Domingo gives "0", Miércoles "3" and Sábado
        // "6".
        day_buttons.append({radio, QString::number(day)});
    }
    bind_radio_buttons(app.weekday_var, day_buttons);
}

} // namespace

void VornBackup::setup_schedule_step()
{
    schedule_frame = add_page(steps_container, "schedule_frame");
    // The starting texts come before the helpers, which bind widgets to these variables.
    schedule_var.set(schedule_kind::once);
    hour_var.set(QStringLiteral("12"));
    minute_var.set(QStringLiteral("00"));

    add_kind_buttons(*this);
    QFrame* navigation = add_navigation(schedule_frame, "schedule_navigation");
    sched_back_button = add_navigation_button(navigation, QStringLiteral("\u2190 Atrás"),
                                              QStringLiteral("Secondary.TButton"), "sched_back_button");
    sched_next_button = add_navigation_button(navigation, QStringLiteral("Siguiente \u2192"),
                                              QStringLiteral("Accent.TButton"), "sched_next_button");
    // The two groups come after the navigation, so that showing them again never puts them above it.
    add_time_group(*this);
    add_weekday_group(*this);
    // The stretch goes in after everything else, so the spare height collects at the bottom and
    // not between the groups.
    box_layout(schedule_frame)->addStretch(1);

    // Going back checks nothing and leaves the typed texts as they are; only the forward button
    // runs the time check.
    QObject::connect(sched_back_button, &QPushButton::clicked, root, [this] { show_step(2); });
    QObject::connect(sched_next_button, &QPushButton::clicked, root, [this] { show_confirmation_step(); });
    QObject::connect(now_button, &QPushButton::clicked, root, [this] { set_time_to_now(); });
    // Brings the groups into line with the starting kind, as no click has done so yet: "once"
    // hides both. It needs both frames, so it follows the helpers.
    toggle_schedule_options();
}

void VornBackup::toggle_schedule_options()
{
    const QString kind = schedule_var.get();
    set_packed_visible(time_selection_frame, kind != schedule_kind::once);
    // The weekday group is chosen by exclusion: it shows for a text that is neither "once" nor
    // daily, so a further kind would show it too unless it is added to this test.
    set_packed_visible(weekday_selection_frame, kind != schedule_kind::once && kind != schedule_kind::daily);
}

// Both texts come from one reading of the clock. At five past nine the fields get "9" and "05":
// the hour is unpadded, the minute is filled to two digits. schedule_time doesn't change until the
// user goes forward.
void VornBackup::set_time_to_now()
{
    const std::tm now = local_now();
    hour_var.set(QString::number(now.tm_hour));
    minute_var.set(QStringLiteral("%1").arg(now.tm_min, 2, 10, QLatin1Char('0')));
}

void VornBackup::show_confirmation_step()
{
    // The time fields are hidden for this kind, so their content is ignored, and a fixed word
    // takes the place of a time. Code that reads schedule_time must therefore accept "ahora" as
    // well as a time.
    if (schedule_var.get() == schedule_kind::once) {
        schedule_time = QStringLiteral("ahora");
        show_step(4);
        return;
    }
    const std::optional<QString> time = checked_time(hour_var.get(), minute_var.get());
    // Returns before the assignment and the change of step, so after a rejected time the user
    // stays here with the earlier schedule_time.
    if (!time) {
        dialogs::show_warning(
            root, QStringLiteral("Advertencia"),
            QStringLiteral("Por favor, introduce una hora válida (00-23 para horas, 00-59 para minutos)."));
        return;
    }
    // Keeps the text that checked_time returned rather than joining the two fields again. It is
    // stored before step 4 opens, so that step can already read it.
    schedule_time = *time;
    show_step(4);
}
