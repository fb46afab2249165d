#pragma once

// An item of the device table that keeps its text, its device index and its alignment in members
// instead of the item's list of role values: a scan may fill the table with tens of thousands of
// rows, and a plain item holds a variant per role. Every other role (pictures, tool tips, marks)
// is kept as by any item. Sorting compares the kept texts directly.

#include <QTableWidgetItem>

class DeviceTableItem : public QTableWidgetItem
{
public:
    explicit DeviceTableItem(const QString &text = QString(), int deviceIndex = -1, bool centred = false);

    QVariant data(int role) const override;
    void setData(int role, const QVariant &value) override;
    // Texts as plain case-sensitive strings.
    bool operator<(const QTableWidgetItem &other) const override;

protected:
    // Called whenever the text changes, so that a subclass can keep a sort key of its own.
    virtual void textChanged() { }
    const QString &keptText() const { return m_text; }

private:
    QString m_text;
    int m_deviceIndex = -1;
    bool m_centred = false;
};
