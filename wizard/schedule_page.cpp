// SPDX-License-Identifier: GPL-3.0-or-later
#include "wizard/schedule_page.h"

#include "engine/clock.h"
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

// One row of the table in add_kind_buttons: the widget's object name, the caption with its
// shortcut letter, and the kind whose name the button stands for in schedule_var.
struct Choice
{
    const char* name;
    QString text;
    ScheduleKind kind;
};

// Builds one number field running from 0 to `maximum`, owned by `parent`. The caller still has to
// bind it to its text variable. The bounds don't replace the forward check: show_confirmation_step
// passes both texts through checked_time before it uses them.
FreeSpinBox* make_time_box(QWidget* parent, int maximum, const QString& name)
{
    auto* box = new FreeSpinBox(0, maximum, parent);
    box->setObjectName(name);
    box->setFont(QFont(QStringLiteral("Arial"), 11));
    return box;
}

} // namespace

// The text variables get their starting values in the initialiser list, before the body builds the
// widgets bound to them. schedule_time starts separately, at 12:00 in the header, so it agrees
// with the "12" and "00" given here; change one and the other must follow.
SchedulePage::SchedulePage(QWidget* parent)
    : WizardPage(QStringLiteral("schedule_frame"), QStringLiteral("Programa tu copia de seguridad"),
                 QStringLiteral("Programación"), parent),
      schedule_var(kind_name(ScheduleKind::once)), hour_var(QStringLiteral("12")),
      minute_var(QStringLiteral("00")), weekday_var(weekday_text(Weekday::sunday)),
      keep_var(keeping_name(Keeping::smart))
{
    add_kind_buttons();
    QFrame* navigation = add_navigation(this, "schedule_navigation");
    sched_back_button = add_navigation_button(navigation, QStringLiteral("\u2190 &Atrás"),
                                              QStringLiteral("Secondary.TButton"), "sched_back_button");
    sched_next_button = add_navigation_button(navigation, QStringLiteral("&Siguiente \u2192"),
                                              QStringLiteral("Accent.TButton"), "sched_next_button");
    // The two groups come after the navigation, so that showing them again never puts them above it.
    add_time_group();
    add_weekday_group();
    add_keep_group();
    // Added last, the stretch takes the spare height under the groups, so what is above it stays
    // at the top of the page when groups are hidden.
    column()->addStretch(1);

    set_navigation(sched_back_button, sched_next_button);
    // now_button is null until add_time_group has run, so this connection can't move above that
    // call.
    connect(now_button, &QPushButton::clicked, this, [this] { set_time_to_now(); });
    // No button has been clicked yet, so the groups are set by hand once. The page starts on
    // "once", which hides all three; their frames must exist by now.
    toggle_schedule_options();
}

// The three kinds of plan, each choice also showing or hiding the groups below.
void SchedulePage::add_kind_buttons()
{
    auto* kinds = make_frame(this);
    kinds->setObjectName(QStringLiteral("schedule_kinds"));
    kinds->setAccessibleName(QStringLiteral("Cuándo hacer la copia"));
    pack(column(), kinds, QMargins(20, 4, 20, 4));
    auto* kinds_column = make_column(kinds);
    // Each kind reaches schedule_var as the text from kind_name, and schedule() turns it back with
    // kind_named. A new kind needs a row here and a name that survives that round trip.
    const Choice kind_choices[] = {
        {"schedule_once", QStringLiteral("&Una sola vez (realizar ahora)"), ScheduleKind::once},
        {"schedule_daily", QStringLiteral("&Todos los días"), ScheduleKind::daily},
        {"schedule_weekly", QStringLiteral("Una &vez a la semana"), ScheduleKind::weekly},
    };
    QList<QPair<QRadioButton*, QString>> kind_buttons;
    for (const Choice& choice : kind_choices) {
        auto* radio = make_radio_button(kinds, choice.text);
        radio->setObjectName(QLatin1String(choice.name));
        pack(kinds_column, radio, QMargins(0, 5, 0, 5), Place::start);
        // `clicked` comes from a press, not from code that checks a button, so code that sets
        // schedule_var itself must call refresh() or toggle_schedule_options() afterwards. The
        // handler reads the kind from schedule_var, not from the button, and so depends on the
        // binding made after the loop.
        connect(radio, &QRadioButton::clicked, this, [this] { toggle_schedule_options(); });
        kind_buttons.append({radio, kind_name(choice.kind)});
    }
    bind_radio_buttons(schedule_var, kind_buttons);
}

// The hour and minute fields and the button that sets them to the time now.
void SchedulePage::add_time_group()
{
    time_selection_frame =
        add_captioned_group(this, "time_selection_frame", QStringLiteral("Hora de ejecución:"), 10);
    QBoxLayout* time_column = box_layout(time_selection_frame);
    auto* fields = make_frame(time_selection_frame);
    fields->setObjectName(QStringLiteral("time_fields"));
    pack(time_column, fields, QMargins(0, 10, 0, 10));
    auto* fields_row = make_row(fields);
    // 23 here and 59 for the minutes are the limits that the warning in show_confirmation_step
    // tells the user.
    hour_spinbox = make_time_box(fields, 23, QStringLiteral("hour_spinbox"));
    hour_spinbox->setAccessibleName(QStringLiteral("Hora"));
    hour_spinbox->setAccessibleDescription(QStringLiteral("La hora de ejecución, de 0 a 23"));
    bind_spin_box(hour_var, hour_spinbox);
    pack(fields_row, hour_spinbox, QMargins(5, 0, 5, 0));
    auto* separator = make_label(fields, QStringLiteral(":"), QStringLiteral("Subtitle.TLabel"));
    separator->setObjectName(QStringLiteral("time_separator"));
    pack(fields_row, separator, QMargins());
    minute_spinbox = make_time_box(fields, 59, QStringLiteral("minute_spinbox"));
    minute_spinbox->setAccessibleName(QStringLiteral("Minutos"));
    minute_spinbox->setAccessibleDescription(
        QStringLiteral("Los minutos de la hora de ejecución, de 0 a 59"));
    bind_spin_box(minute_var, minute_spinbox);
    pack(fields_row, minute_spinbox, QMargins(5, 0, 5, 0));
    now_button = make_button(time_selection_frame, QStringLiteral("\U0001F552 Establecer &Hora Actual"),
                             QStringLiteral("Secondary.TButton"));
    now_button->setObjectName(QStringLiteral("now_button"));
    now_button->setAccessibleDescription(
        QStringLiteral("Pone la hora de ahora en los campos de hora y minutos"));
    // The button is packed in the group's own column, so it is hidden and shown together with the
    // fields it fills.
    pack(time_column, now_button, QMargins(0, 10, 0, 10));
}

// The seven days of a weekly plan, Sunday first.
void SchedulePage::add_weekday_group()
{
    weekday_selection_frame =
        add_captioned_group(this, "weekday_selection_frame", QStringLiteral("Día de la semana:"), 10);
    auto* days = make_frame(weekday_selection_frame);
    days->setObjectName(QStringLiteral("weekday_buttons"));
    days->setAccessibleName(QStringLiteral("Día de la semana"));
    pack(box_layout(weekday_selection_frame), days, QMargins(0, 10, 0, 10));
    auto* days_grid = new QGridLayout(days);
    // 2 px either side of each button.
    days_grid->setContentsMargins(2, 0, 2, 0);
    // Neighbouring buttons add their 2 px together, which makes 4 between two of them and leaves 2
    // at each end of the row.
    days_grid->setHorizontalSpacing(4);
    // The position in this array is the day's number, so the order can't change without changing
    // what is saved. The shortcut letters differ from one another and from the others set on this
    // page, which is why Miércoles uses its "i" and Viernes its "e": Qt doesn't press a button
    // outright when two share a letter.
    const QString day_names[] = {QStringLiteral("&Domingo"), QStringLiteral("&Lunes"),
                                 QStringLiteral("&Martes"),  QStringLiteral("M&iércoles"),
                                 QStringLiteral("&Jueves"),  QStringLiteral("Vi&ernes"),
                                 QStringLiteral("Sá&bado")};
    QList<QPair<QRadioButton*, QString>> day_buttons;
    for (int day = 0; day < 7; ++day) {
        auto* radio = make_radio_button(days, day_names[day]);
        radio->setObjectName(QStringLiteral("weekday_%1").arg(day));
        days_grid->addWidget(radio, 0, day);
        // The cast relies on Weekday counting from Sunday as 0. Day 3, for example, is the button
        // "weekday_3" with the caption Miércoles and the value weekday_text(Weekday(3)).
        day_buttons.append({radio, weekday_text(Weekday(day))});
    }
    bind_radio_buttons(weekday_var, day_buttons);
}

// What a recurring plan keeps of its older copies, under the time and the day.
void SchedulePage::add_keep_group()
{
    keep_selection_frame =
        add_captioned_group(this, "keep_selection_frame", QStringLiteral("Conservar copias"), 4);
    // A type of its own rather than Choice, because these buttons carry a separate accessible text
    // and a Keeping instead of a kind.
    const struct
    {
        const char* name;
        QString text;
        QString accessible;
        Keeping keeping;
    } choices[] = {
        {"keep_smart",
         QStringLiteral(
             "I&nteligente: todas las de las últimas 24 horas, una por día durante un mes, una por "
             "semana durante un año y una por mes después"),
         QStringLiteral("Conservar copias: inteligente"), Keeping::smart},
        {"keep_all", QStringLiteral("T&odas"), QStringLiteral("Conservar copias: todas"), Keeping::all},
    };
    QList<QPair<QRadioButton*, QString>> keep_buttons;
    for (const auto& choice : choices) {
        // The long choice wraps onto a few lines; the short one keeps to its own text.
        const bool long_text = choice.keeping == Keeping::smart;
        auto* radio = long_text ? make_wrapped_radio_button(keep_selection_frame, choice.text)
                                : make_radio_button(keep_selection_frame, choice.text);
        radio->setObjectName(QLatin1String(choice.name));
        // Replaces the caption for screen readers: the smart choice would otherwise be read out as
        // its whole sentence, and "Todas" alone wouldn't say what it refers to.
        radio->setAccessibleName(choice.accessible);
        pack(box_layout(keep_selection_frame), radio, QMargins(0, 1, 0, 1), Place::start);
        keep_buttons.append({radio, keeping_name(choice.keeping)});
    }
    bind_radio_buttons(keep_var, keep_buttons);
}

// Works from schedule().kind, so a name that isn't recognised counts as "once" and hides
// everything. Daily shows the time and keep groups; weekly shows the weekday group too. Only
// visibility changes: a time typed before switching to "once" is still in the fields on switching
// back.
void SchedulePage::toggle_schedule_options()
{
    const ScheduleKind kind = schedule().kind;
    set_packed_visible(time_selection_frame, kind != ScheduleKind::once);
    set_packed_visible(weekday_selection_frame, kind == ScheduleKind::weekly);
    set_packed_visible(keep_selection_frame, kind != ScheduleKind::once);
}

// Takes the hour and the minute from a single reading of the clock, so they can't straddle a
// change of hour. Only the fields change; schedule_time waits for the forward check.
void SchedulePage::set_time_to_now()
{
    const std::tm now = local_now();
    show_time(QTime(now.tm_hour, now.tm_min));
}

// `time` must be valid: an invalid QTime gives -1 for its hour and minute, and that would be
// written into the fields as text.
void SchedulePage::show_time(QTime time)
{
    hour_var.set(QString::number(time.hour()));
    // Width 2 in base 10, filled with zeros: minute 7 becomes "07" and minute 30 stays "30".
    minute_var.set(QStringLiteral("%1").arg(time.minute(), 2, 10, QLatin1Char('0')));
}

bool SchedulePage::show_confirmation_step()
{
    // A copy at once has no time, and its fields are hidden, so they aren't checked: bad text left
    // in them can't hold the user on this page.
    if (schedule().kind == ScheduleKind::once) {
        schedule_time = std::nullopt;
        return true;
    }
    const std::optional<QTime> time = checked_time(hour_var.get(), minute_var.get());
    if (!time) {
        dialogs::show_warning(
            window(), QStringLiteral("Advertencia"),
            QStringLiteral("Por favor, introduce una hora válida (00-23 para horas, 00-59 para minutos)."));
        return false;
    }
    // Assigned only after the check has passed, so a rejected entry leaves the last accepted time
    // in place.
    schedule_time = *time;
    return true;
}

// Reads the choice back from the name stored by the binding; a name that keeping_named doesn't
// know counts as smart.
Keeping SchedulePage::keeping() const
{
    return keeping_named(keep_var.get()).value_or(Keeping::smart);
}

// The time comes from schedule_time, not from the fields. After typing 9:05 over the starting
// time, this still answers 12:00 until the forward check accepts the entry. Likewise, after a
// check made with "once", a newly chosen daily kind has no time until the check runs again.
Schedule SchedulePage::schedule() const
{
    // The buttons hold only the kinds' and the days' own names.
    return {.kind = kind_named(schedule_var.get()).value_or(ScheduleKind::once),
            .time = schedule_time,
            .day = weekday_named(weekday_var.get()).value_or(Weekday::sunday)};
}
