// SPDX-License-Identifier: GPL-3.0-or-later
#include "plan/plan.h"

#include "plan/time_check.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <optional>

namespace {

// Writes a backup plan as JSON text and reads it back. encode_plan builds the text by hand in a
// fixed member order, in plain ASCII. decode_plan lets Qt parse the text, then runs one reader for
// each member: a reader stores a good value, keeps what the plan already holds when the member is
// absent, or returns an error text in Spanish. The first error stops the reading, and the taken
// flags show how far it came.
const QString folders_key = QStringLiteral("folders_to_backup");
const QString destination_key = QStringLiteral("backup_destination");
const QString type_key = QStringLiteral("schedule_type");
const QString time_key = QStringLiteral("schedule_time");
const QString weekday_key = QStringLiteral("weekday");
const QString keep_key = QStringLiteral("keep");

// Appends the text as a quoted JSON string that holds ASCII only, which quoted relies on as well.
void append_string(QByteArray& out, const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    // UTF-16 code units: a character beyond U+FFFF comes out as its two surrogate escapes.
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        switch (unit) {
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        case u'\b':
            out += "\\b";
            break;
        case u'\f':
            out += "\\f";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        default:
            // 0x7f is outside the range, so the delete character is escaped like the control
            // characters.
            if (unit >= 0x20 && unit <= 0x7e) {
                out += static_cast<char>(unit);
            } else {
                out += "\\u";
                out += hex[(unit >> 12) & 0xf];
                out += hex[(unit >> 8) & 0xf];
                out += hex[(unit >> 4) & 0xf];
                out += hex[unit & 0xf];
            }
        }
    }
    out += '"';
}

// Expects `out` to start with the opening brace alone: at size 1 no member has been written and no
// comma is due, while any greater size means that one came before.
void append_member(QByteArray& out, const QString& key)
{
    if (out.size() > 1)
        out += ", ";
    append_string(out, key);
    out += ": ";
}

// Shows a value in an error message with its control characters and quotes escaped. Latin-1 is
// enough for the conversion because append_string gives only ASCII.
QString quoted(const QString& text)
{
    QByteArray out;
    append_string(out, text);
    return QString::fromLatin1(out);
}

QString type_name(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("un valor lógico");
    case QJsonValue::Double:
        return QStringLiteral("un número");
    case QJsonValue::String:
        return QStringLiteral("un texto");
    case QJsonValue::Array:
        return QStringLiteral("una lista");
    case QJsonValue::Object:
        return QStringLiteral("un objeto");
    default:
        return QStringLiteral("un valor desconocido");
    }
}

QString not_a_text(const QString& key, const QJsonValue& value)
{
    return quoted(key) + QStringLiteral(" no es un texto (es ") + type_name(value) + QStringLiteral(")");
}

// Each reader takes the member's value or its default into `plan`, or returns what is wrong with it.
QString read_folders(const QJsonObject& object, BackupPlan& plan)
{
    const QJsonValue value = object.value(folders_key);
    // Undefined means that the member is absent, which is no error. A member written as null is
    // not undefined and is refused below as not a list.
    if (value.isUndefined())
        return {};
    const QString wrong = quoted(folders_key) + QStringLiteral(" no es una lista de textos (");
    if (!value.isArray())
        return wrong + QStringLiteral("es ") + type_name(value) + QStringLiteral(")");
    const QJsonArray array = value.toArray();
    // The folders gather in a list of their own, so that a bad element halfway leaves the plan's
    // folders as they were.
    QStringList folders;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue element = array.at(i);
        // Elements are counted from 1 for the user: a bad value at index 0 is named as element 1.
        if (!element.isString())
            return wrong + QStringLiteral("el elemento %1 es ").arg(i + 1) + type_name(element) +
                   QStringLiteral(")");
        folders.append(element.toString());
    }
    plan.folders_to_backup = folders;
    return {};
}

// Leaves `field` alone both when the member is absent and when it is not a text, so the caller
// puts the default there beforehand.
QString read_text(const QJsonObject& object, const QString& key, QString& field)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return {};
    if (!value.isString())
        return not_a_text(key, value);
    field = value.toString();
    return {};
}

QString read_type(const QJsonObject& object, BackupPlan& plan)
{
    // Starts from the name of the plan's present kind, so that an absent member passes through the
    // same lookup as a written one.
    QString type = kind_name(plan.schedule.kind);
    if (QString error = read_text(object, type_key, type); !error.isEmpty())
        return error;
    const std::optional<ScheduleKind> kind = kind_named(type);
    if (!kind)
        return quoted(type_key) + QStringLiteral(" vale ") + quoted(type) +
               QStringLiteral(", que no es \"once\", \"daily\" ni \"weekly\"");
    plan.schedule.kind = *kind;
    return {};
}

QString read_time(const QJsonObject& object, BackupPlan& plan)
{
    QString text = schedule_time_text(plan.schedule.time);
    if (QString error = read_text(object, time_key, text); !error.isEmpty())
        return error;
    // Compared before the parsing, because there an empty result means a bad text, whereas here
    // having no time is a valid choice.
    if (text == schedule_time_text(std::nullopt)) {
        plan.schedule.time = std::nullopt;
        return {};
    }
    const std::optional<QTime> time = parsed_time(text);
    if (!time)
        return quoted(time_key) + QStringLiteral(" vale ") + quoted(text) +
               QStringLiteral(", que no es una hora de \"00:00\" a \"23:59\" ni \"ahora\"");
    plan.schedule.time = *time;
    return {};
}

// The day is written as a text, so a JSON number such as 3 is refused by read_text before its
// value is looked at.
QString read_weekday(const QJsonObject& object, BackupPlan& plan)
{
    QString weekday = weekday_text(plan.schedule.day);
    if (QString error = read_text(object, weekday_key, weekday); !error.isEmpty())
        return error;
    const std::optional<Weekday> day = weekday_named(weekday);
    if (!day)
        return quoted(weekday_key) + QStringLiteral(" vale ") + quoted(weekday) +
               QStringLiteral(", que no es un día de \"0\" a \"6\"");
    plan.schedule.day = *day;
    return {};
}

// With the member absent, the Keeping::all that decode_plan set beforehand becomes "todas" and is
// looked up as all again, so the rule stays as it was.
QString read_keep(const QJsonObject& object, BackupPlan& plan)
{
    QString keep = keeping_name(plan.keep);
    if (QString error = read_text(object, keep_key, keep); !error.isEmpty())
        return error;
    const std::optional<Keeping> keeping = keeping_named(keep);
    if (!keeping)
        return quoted(keep_key) + QStringLiteral(" vale ") + quoted(keep) +
               QStringLiteral(", que no es \"inteligente\" ni \"todas\"");
    plan.keep = *keeping;
    return {};
}

// What the reader found wrong, in the user's language.
QString parse_problem(QJsonParseError::ParseError error)
{
    // Error codes without a case of their own get the general text at the end.
    switch (error) {
    case QJsonParseError::UnterminatedObject:
        return QStringLiteral("un objeto no se cierra con \"}\"");
    case QJsonParseError::MissingNameSeparator:
        return QStringLiteral("falta \":\" tras el nombre de un miembro");
    case QJsonParseError::UnterminatedArray:
        return QStringLiteral("una lista no se cierra con \"]\"");
    case QJsonParseError::MissingValueSeparator:
        return QStringLiteral("falta \",\" entre dos valores");
    case QJsonParseError::IllegalValue:
        return QStringLiteral("hay un valor que no es válido");
    case QJsonParseError::TerminationByNumber:
        return QStringLiteral("el texto termina en medio de un número");
    case QJsonParseError::IllegalNumber:
        return QStringLiteral("hay un número que no es válido");
    case QJsonParseError::IllegalEscapeSequence:
        return QStringLiteral("hay una secuencia de escape que no es válida");
    case QJsonParseError::IllegalUTF8String:
        return QStringLiteral("hay un texto que no es UTF-8 válido");
    case QJsonParseError::UnterminatedString:
        return QStringLiteral("un texto no se cierra con comillas");
    case QJsonParseError::MissingObject:
        return QStringLiteral("se esperaba un objeto");
    case QJsonParseError::DeepNesting:
        return QStringLiteral("hay demasiados niveles anidados");
    case QJsonParseError::DocumentTooLarge:
        return QStringLiteral("el documento es demasiado grande");
    case QJsonParseError::GarbageAtEnd:
        return QStringLiteral("sobra texto tras el final");
    default:
        return QStringLiteral("error de lectura");
    }
}

// The single JSON value that `text` holds when it is valid JSON but neither an object nor a list.
std::optional<QJsonValue> only_value(const QByteArray& text)
{
    // Brackets make a lone value readable as a list: 5 becomes [5], with one element. Empty text
    // gives [] and 1,2 gives two elements, and both are turned down by the size check.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + text + ']');
    if (!wrapped.isArray() || wrapped.array().size() != 1)
        return std::nullopt;
    return wrapped.array().at(0);
}

} // namespace

// These words are what the plan's file holds, so changing one makes files written earlier fail in
// read_keep. Its error message spells them out too.
QLatin1String keeping_name(Keeping keeping)
{
    return keeping == Keeping::smart ? QLatin1String("inteligente") : QLatin1String("todas");
}

std::optional<Keeping> keeping_named(QStringView name)
{
    // Finds the value by comparing with each name, exactly and with regard to case. A new Keeping
    // value must be added to this list, and to keeping_name, before it can be read back.
    for (const Keeping keeping : {Keeping::smart, Keeping::all})
        if (name == keeping_name(keeping))
            return keeping;
    return std::nullopt;
}

// Adds one for each flag that is set; `keep` has no part in the sum.
int TakenMembers::count() const
{
    return int(folders_to_backup) + int(backup_destination) + int(schedule_type) + int(schedule_time) +
           int(weekday);
}

QString config_path()
{
    return QDir::homePath() + QStringLiteral("/.vornbackup_config.json");
}

// Writes each member even when it holds its default, in the order in which decode_plan reads them.
QByteArray encode_plan(const BackupPlan& plan)
{
    QByteArray out = "{";
    append_member(out, folders_key);
    out += '[';
    for (qsizetype i = 0; i < plan.folders_to_backup.size(); ++i) {
        if (i > 0)
            out += ", ";
        append_string(out, plan.folders_to_backup.at(i));
    }
    out += ']';
    append_member(out, destination_key);
    append_string(out, plan.backup_destination);
    append_member(out, type_key);
    append_string(out, kind_name(plan.schedule.kind));
    append_member(out, time_key);
    // A plan without a time still gets a text here, the same one that read_time compares with to
    // restore the empty time.
    append_string(out, schedule_time_text(plan.schedule.time));
    append_member(out, weekday_key);
    append_string(out, weekday_text(plan.schedule.day));
    append_member(out, keep_key);
    append_string(out, keeping_name(plan.keep));
    out += '}';
    return out;
}

// On an error the plan comes back partly filled: the members before the bad one are taken, and the
// bad one and those after it keep their defaults. A flag in `taken` means that its reader found
// nothing wrong, so it is also set for a member that is absent.
DecodedPlan decode_plan(const QByteArray& text)
{
    DecodedPlan decoded;
    // A plan from a file keeps every snapshot unless the file says otherwise, even where its reading stops.
    decoded.plan.keep = Keeping::all;
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        // The reader takes only an object or a list at the top; valid JSON of another kind is named.
        if (const std::optional<QJsonValue> value = only_value(text)) {
            decoded.error = QStringLiteral("el archivo no contiene un objeto JSON sino ") + type_name(*value);
            return decoded;
        }
        // Past the last token the reader names what it was reading, not that the text stops there.
        qsizetype end = text.size();
        // Blanks at the end do not count as text: for [1, 2 and a line break the size is 6 but
        // `end` is 5, so an error at offset 5 or 6 is told as text that stops too early.
        while (end > 0 && QByteArrayView(" \t\r\n").contains(text.at(end - 1)))
            --end;
        // Text that is empty or all blanks leaves `end` at 0 and opens nothing, so it gets the
        // parser's own problem instead.
        const QString problem = parse_error.offset >= end && end > 0
                                    ? QStringLiteral("el texto se acaba antes de cerrar lo que abre")
                                    : parse_problem(parse_error.error);
        // The second arg fills the lowest marker left, so the problem texts must hold no % marker
        // of their own.
        decoded.error = QStringLiteral("el archivo no es JSON válido: %1 (posición %2)")
                            .arg(problem)
                            .arg(parse_error.offset);
        return decoded;
    }
    // A document parsed without error has an object or a list at its top, so what is not an object
    // here is a list.
    if (!document.isObject()) {
        decoded.error = QStringLiteral("el archivo no contiene un objeto JSON sino una lista");
        return decoded;
    }
    const QJsonObject object = document.object();
    BackupPlan& plan = decoded.plan;
    TakenMembers& taken = decoded.taken;
    // The members are read one by one so that a bad value stops the reading where it stands.
    if (!(decoded.error = read_folders(object, plan)).isEmpty())
        return decoded;
    taken.folders_to_backup = true;
    // Any text is accepted as the destination, an empty one too; only a value of another type is
    // an error.
    if (!(decoded.error = read_text(object, destination_key, plan.backup_destination)).isEmpty())
        return decoded;
    taken.backup_destination = true;
    if (!(decoded.error = read_type(object, plan)).isEmpty())
        return decoded;
    taken.schedule_type = true;
    if (!(decoded.error = read_time(object, plan)).isEmpty())
        return decoded;
    taken.schedule_time = true;
    if (!(decoded.error = read_weekday(object, plan)).isEmpty())
        return decoded;
    taken.weekday = true;
    if (!(decoded.error = read_keep(object, plan)).isEmpty())
        return decoded;
    taken.keep = true;
    return decoded;
}
