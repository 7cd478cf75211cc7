// SPDX-License-Identifier: GPL-3.0-or-later
#include "wizard/wizard_page.h"

#include "widgets/layout.h"
#include "widgets/styles.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPushButton>

namespace {

/// A page as screen readers see it: a named group whose controls are there only while it is shown. Qt
/// lists a hidden page's controls too, and the rows of its lists as showing, the current one focused.
class PageAccessible : public QAccessibleWidget
{
public:
    explicit PageAccessible(QWidget* page) : QAccessibleWidget(page, QAccessible::Grouping) {}

    int childCount() const override { return widget()->isVisible() ? QAccessibleWidget::childCount() : 0; }

    QAccessibleInterface* child(int index) const override
    {
        return widget()->isVisible() ? QAccessibleWidget::child(index) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return widget()->isVisible() ? QAccessibleWidget::indexOfChild(child) : -1;
    }
};

QAccessibleInterface* page_accessible(const QString&, QObject* object)
{
    auto* page = qobject_cast<WizardPage*>(object);
    return page ? new PageAccessible(page) : nullptr;
}

} // namespace

WizardPage::WizardPage(const QString& name, const QString& title, const QString& step_name, QWidget* parent)
    : QFrame(parent), title_(title), step_name_(step_name)
{
    static const bool installed = [] {
        QAccessible::installFactory(page_accessible);
        return true;
    }();
    (void)installed;
    set_named_style(this, QStringLiteral("TFrame"));
    setObjectName(name);
    setAccessibleName(title);
    make_column(this);
}

void WizardPage::set_navigation(QPushButton* back, QPushButton* next)
{
    back_ = back;
    next_ = next;
}

QBoxLayout* WizardPage::column() const
{
    return static_cast<QBoxLayout*>(layout());
}

void WizardPage::keyPressEvent(QKeyEvent* event)
{
    // What a control leaves of Return comes here: a button presses itself, a field or a list passes it
    // on. The last page has no next button, so a stray Return never confirms anything.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && modifiers == Qt::NoModifier && next_ && next_->isVisible() && next_->isEnabled()) {
        next_->click();
        return;
    }
    QFrame::keyPressEvent(event);
}

void WizardPage::hideEvent(QHideEvent* event)
{
    // A list keeps its current row while the page is away, but says nothing of it: Qt would still report
    // that row as focused to screen readers.
    kept_rows_.clear();
    for (QAbstractItemView* view : findChildren<QAbstractItemView*>()) {
        if (!view->selectionModel() || !view->currentIndex().isValid())
            continue;
        kept_rows_.append({view, view->currentIndex()});
        view->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    QFrame::hideEvent(event);
}

void WizardPage::showEvent(QShowEvent* event)
{
    for (const KeptRow& kept : std::as_const(kept_rows_))
        if (kept.view && kept.row.isValid() && kept.view->selectionModel())
            kept.view->selectionModel()->setCurrentIndex(kept.row, QItemSelectionModel::NoUpdate);
    kept_rows_.clear();
    QFrame::showEvent(event);
}
