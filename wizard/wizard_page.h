// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFrame>
#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>

class QAbstractItemView;
class QBoxLayout;
class QPushButton;

/// One page of a wizard: a frame that builds and owns its widgets, says whether the user may move on
/// from it, and names its two navigation buttons; the WizardFrame shows the pages and moves between
/// them, so a page never names another. Return in the page presses its next button, where it has one.
/// A hidden page shows nothing of itself to screen readers.
class WizardPage : public QFrame
{
    Q_OBJECT

public:
    /// An empty page with the object name `name`, laid out top to bottom, whose step label reads `title`
    /// and whose step is called `step_name` in the step indicator ("Destino").
    WizardPage(const QString& name, const QString& title, const QString& step_name, QWidget* parent);

    /// What the step label says of the page, after "Paso N de M: ".
    const QString& title() const { return title_; }
    /// The page's short name, as the step indicator says it.
    const QString& step_name() const { return step_name_; }

    /// The check before the next page: true to move on (the page has taken what it holds into the plan),
    /// false after a warning that says why, the user staying on the page.
    virtual bool can_move_on() { return true; }

    /// Brings what the page shows up to date; called each time the page is shown, before it appears.
    virtual void refresh() {}

    /// The button that goes back to the page before without a check; none on the first page.
    QPushButton* back_button() const { return back_; }
    /// The button that moves on once can_move_on agrees; none on the last page.
    QPushButton* next_button() const { return next_; }

protected:
    /// Names the page's navigation buttons, for the frame to connect; either may be none.
    void set_navigation(QPushButton* back, QPushButton* next);
    /// The page's top-to-bottom layout.
    QBoxLayout* column() const;

    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct KeptRow
    {
        QPointer<QAbstractItemView> view;
        QPersistentModelIndex row;
    };

    QString title_;
    QString step_name_;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QList<KeptRow> kept_rows_;
};
