#pragma once

#include <QMetaType>
#include <QThread>

#include "probe/scan_result.h"

Q_DECLARE_METATYPE(velmora::ScanResult)

namespace velmora {

// Runs one scan on a thread of its own and delivers exactly one ScanResult.
class DeviceInterfaceScannerThread : public QThread {
    Q_OBJECT

  signals:
    void result_ready(velmora::ScanResult result);

  protected:
    void run() override;
};

// What a scan delivers when the system refuses it a thread: the failure report.
ScanResult thread_refused_result();

}  // namespace velmora
