#pragma once

#include "counter_disk.h"

namespace qb {

// The counter queue's files in a folder of the real disk (the application support folder). The
// folder is made at the first write when missing. Every write waits for the disk
// (counting/durable_file.h).
class FileCounterDisk final : public CounterDisk {
public:
    explicit FileCounterDisk(QString folder);

    QString place() const override { return m_folder; }
    bool exists(const QString& name) const override;
    std::optional<Contents> read(const QString& name, qsizetype maxBytes) const override;
    void appendSynced(const QString& name, QByteArrayView bytes) override;
    void writeSynced(const QString& name, QByteArrayView bytes) override;
    void rename(const QString& from, const QString& to) override;
    bool remove(const QString& name) override;
    void syncFolder() override;

private:
    QString pathOf(const QString& name) const;
    void makeFolder() const;

    QString m_folder;
};

} // namespace qb
