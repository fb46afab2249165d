/*
 * Shows the results of a bulk operation in a sortable table and lets the user copy or export them.
 * The table reads the model through a sorting proxy, so a row number on screen is not an index
 * into the model's results. Copying follows the screen, with its selection and sort order, while
 * exporting writes the model's whole list in its own order. The file dialog and the error box can
 * be replaced through `setFileDialog`, which has to be called before an export to take effect.
 */
#include "ui/BulkResultsView.h"

#include "model/BulkResults.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

BulkResultsView::BulkResultsView(BulkResultsModel &model, const QString &title, QWidget *parent)
    : QDialog(parent), m_model(&model), m_proxy(new QSortFilterProxyModel(this)), m_view(new QTableView(this)),
      m_summary(new QLabel(this))
{
    setObjectName(QStringLiteral("bulkResultsView"));
    setWindowTitle(title);
    resize(1000, 520);
    m_proxy->setSourceModel(&model);
    m_proxy->setSortRole(BulkResultsModel::sortRole);
    m_view->setObjectName(QStringLiteral("tableBulkResults"));
    m_view->setAccessibleName(tr("Results, one row per device"));
    m_view->setModel(m_proxy);
    m_view->setSortingEnabled(true);
    // Enabling sorting sorts by the header's current column at once; column -1 undoes that and
    // shows the model's own order until the user clicks a header.
    m_view->sortByColumn(-1, Qt::AscendingOrder);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->verticalHeader()->hide();
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->horizontalHeader()->setDefaultSectionSize(150);
    m_summary->setObjectName(QStringLiteral("labelBulkSummary"));
    // Plain text keeps any markup characters in the summary literal.
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);

    auto *copy = new QPushButton(tr("Copy"), this);
    copy->setObjectName(QStringLiteral("copyResultsBtn"));
    copy->setAccessibleName(tr("Copy the selected rows, or all rows"));
    auto *exportButton = new QPushButton(tr("Export CSV..."), this);
    exportButton->setObjectName(QStringLiteral("exportResultsBtn"));
    exportButton->setAccessibleName(tr("Export the results as a CSV file"));
    auto *close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("closeResultsBtn"));
    close->setAccessibleName(tr("Close the results"));
    // Push buttons in a dialog are auto-default, so without this Enter could trigger one of them,
    // such as Close.
    for (QPushButton *button : {copy, exportButton, close})
        button->setAutoDefault(false);
    connect(copy, &QPushButton::released, this, &BulkResultsView::copyToClipboard);
    connect(exportButton, &QPushButton::released, this, [this] { exportCsv(); });
    connect(close, &QPushButton::released, this, &QDialog::close);
    // The default shortcut context is the window, so the copy key works whichever widget of the
    // dialog has the focus.
    auto *shortcut = new QShortcut(QKeySequence::Copy, m_view);
    connect(shortcut, &QShortcut::activated, this, &BulkResultsView::copyToClipboard);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(copy);
    buttons->addWidget(exportButton);
    buttons->addStretch();
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(m_view);
    layout->addLayout(buttons);
    // Closing deletes the dialog, so it must be created with new, and a plain pointer to it must
    // not be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
}

void BulkResultsView::setSummary(const QString &summary)
{
    m_summary->setText(summary);
}

// Each argument may be empty: without `saveFileName` the standard dialog opens, without `critical`
// a failed export is told only by the return value, and without `folder` the proposal lies in the
// home folder.
void BulkResultsView::setFileDialog(SaveFileName saveFileName, Critical critical, QString folder)
{
    m_saveFileName = std::move(saveFileName);
    m_critical = std::move(critical);
    m_folder = std::move(folder);
}

// Returns the selected rows as text, or all rows when none is selected, in the order shown on
// screen.
QString BulkResultsView::copyText() const
{
    if (!m_model)
        return QString();
    QList<int> rows;
    const QModelIndexList selected = m_view->selectionModel()->selectedRows();
    for (const QModelIndex &index : selected)
        rows.append(index.row());
    // selectedRows does not promise screen order. Rows picked as 4, then 1, are copied as 1, 4.
    std::sort(rows.begin(), rows.end());
    if (rows.isEmpty()) {
        for (int row = 0; row < m_proxy->rowCount(); ++row)
            rows.append(row);
    }
    QList<BulkResult> shown;
    // These are proxy rows; mapToSource turns each into its index in the model's results. If
    // sorting puts result 5 at the top, row 0 must fetch result 5.
    for (const int row : std::as_const(rows))
        shown.append(m_model->results().at(m_proxy->mapToSource(m_proxy->index(row, 0)).row()));
    return bulkResultsText(shown);
}

void BulkResultsView::copyToClipboard() const
{
    QApplication::clipboard()->setText(copyText());
}

// Returns true only when the file is completely written. A cancelled dialog gives false without a
// message.
bool BulkResultsView::exportCsv()
{
    const QString title = tr("Export Results");
    if (!m_model)
        return false;
    const QString proposal
        = QDir(m_folder.isEmpty() ? QDir::homePath() : m_folder)
              .filePath(QStringLiteral("network-changes-%1.csv")
                            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString filter = tr("CSV files (*.csv)");
    const QString path = m_saveFileName ? m_saveFileName(this, title, proposal, filter)
                                        : QFileDialog::getSaveFileName(this, title, proposal, filter);
    if (path.isEmpty())
        return false;
    // QSaveFile writes to a temporary file and replaces the target only in commit(), which also
    // fails after an earlier write error. An existing file therefore survives a failed export.
    QSaveFile file(path);
    bool written = false;
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bulkResultsCsv(m_model->results()));
        written = file.commit();
    }
    // Both values go into one arg() call, so a path that itself contains "%2" is not taken for a
    // placeholder.
    if (!written && m_critical)
        m_critical(this, title,
                   tr("The results could not be written to %1: %2.\n\nNothing was written.")
                       .arg(QDir::toNativeSeparators(path), file.errorString()));
    return written;
}
