#pragma once

// The window that lists every outcome of an operation on many devices (BulkResultsModel): a
// summary line, the sortable table, and buttons to copy the rows (the selected ones, else all)
// and to export them as a CSV file. It shows the model it is given and follows its changes, so a
// scan that confirms more changes later updates it in place.

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class BulkResultsModel;
class QLabel;
class QSortFilterProxyModel;
class QTableView;

class BulkResultsView : public QDialog
{
    Q_OBJECT

public:
    // Asks for the file to write: parent, title, proposed path, filter; empty when cancelled.
    using SaveFileName = std::function<QString(QWidget *, const QString &, const QString &, const QString &)>;
    // Says that the file could not be written: parent, title, text.
    using Critical = std::function<void(QWidget *, const QString &, const QString &)>;

    BulkResultsView(BulkResultsModel &model, const QString &title, QWidget *parent = nullptr);

    void setSummary(const QString &summary);
    void setFileDialog(SaveFileName saveFileName, Critical critical, QString folder);

    // The rows selected (in the order shown), else every row, as tab-separated lines.
    QString copyText() const;
    void copyToClipboard() const;
    // Asks for a file and writes every row to it; false when nothing was written.
    bool exportCsv();

private:
    // The model may go first when the window closes.
    QPointer<BulkResultsModel> m_model;
    QSortFilterProxyModel *m_proxy;
    QTableView *m_view;
    QLabel *m_summary;
    SaveFileName m_saveFileName;
    Critical m_critical;
    QString m_folder;
};
