#pragma once

// Sorts the device table when its header asks, without holding the window still. A table of a
// few thousand rows is sorted in one call, as the view would do it. A larger one has the texts of
// the sort column copied, their order worked out on the thread pool, and its rows then moved into
// that order in slices with a turn of the event loop between them: the view's own sort of tens of
// thousands of rows is one call of a tenth of a second. Every row stays whole throughout, and
// keeps its hidden state; the selection is given back to the same devices at the end. The order
// is the one the table's items give: stable, texts case-sensitive, the IP column by address.

#include <QObject>
#include <QSet>
#include <QString>

#include <QThreadPool>

#include <mutex>
#include <optional>
#include <vector>

class QTableWidget;

class DeviceTableSort : public QObject
{
    Q_OBJECT

public:
    // The text of one row's cell in the sort column, and the row.
    struct Key {
        QString text;
        std::optional<quint32> address; // the IP column: the text's IPv4 address, if it is one
        int row = 0;
    };

    explicit DeviceTableSort(QTableWidget *table, QObject *parent = nullptr);
    ~DeviceTableSort() override;

    // Tables of up to `singleCallRows` rows sort in one call. A larger one moves at least
    // `minimumRows` rows per slice and goes on while a slice has taken less than `budgetMs`.
    void setLimits(int singleCallRows, int minimumRows, int budgetMs);

    // Has the header's sort requests come here instead of to the view's one-call sort. The view
    // takes them back whenever sorting is switched on again: call it after each time.
    void takeOver();

    void sort(int column, Qt::SortOrder order);
    bool isRunning() const { return m_running; }

    // The rows of `keys` in the order a stable sort gives them; thread-safe.
    static std::vector<int> sortedRows(std::vector<Key> keys, bool byAddress, Qt::SortOrder order);

signals:
    // A slice moved rows; their cell widgets may have to follow.
    void rowsMoved();
    // The rows are in order and the header shows it.
    void finished();
    // From the pool thread: the order of a sort is ready.
    void orderReady(int generation);

private:
    void stop();
    // On the pool thread: orders the keys handed over last.
    void orderKeys();
    void takeOrder(int generation);
    void ordered(const std::vector<int> &rows);
    void nextSlice();
    void swapRows(int a, int b);
    void end();

    QTableWidget *m_table;
    int m_singleCallRows = 4096;
    int m_minimumRows = 512;
    int m_budgetMs = 12;

    bool m_running = false;
    // Tells a result of the thread pool from one that a newer sort or a change of the table made
    // worthless.
    int m_generation = 0;
    // What goes to the pool thread and comes back, handed over through a standard mutex, which
    // the thread sanitizer sees.
    struct Job {
        std::vector<Key> keys;
        bool byAddress = false;
        Qt::SortOrder order = Qt::AscendingOrder;
        int generation = -1; // of the keys waiting to be ordered; -1: none
        std::vector<int> rows;
        int rowsGeneration = -1; // of the order in `rows`
    };
    std::mutex m_jobMutex;
    Job m_job;
    int m_column = -1;
    Qt::SortOrder m_order = Qt::AscendingOrder;
    // Row i of the result gets the row that stood at m_target[i] when the sort began; m_where
    // says where each of those rows is now, m_origin which one a row now holds.
    std::vector<int> m_target;
    std::vector<int> m_where;
    std::vector<int> m_origin;
    int m_next = 0;
    // The device indexes of the selection and of the current row when the sort began.
    QSet<int> m_selected;
    int m_current = -1;
    // Last, so that it is joined before the job it works on goes.
    QThreadPool m_pool;
};
