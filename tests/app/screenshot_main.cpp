// Renders the window after a scan of a listed disc on the fake drive and saves
// it as a PNG: screenshot OUTPUT.png

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "app/modern_app_window.h"
#include "tests/fake/fake_windows_io.h"

namespace fake_io = velmora::fake_io;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 2) {
        std::fputs("usage: screenshot OUTPUT.png\n", stderr);
        return 2;
    }
    // The output path is resolved against the caller's directory before the working directory
    // changes, so a relative OUTPUT.png still lands where the program was started.
    const QString output = QDir::current().absoluteFilePath(arguments.at(1));

    // The scan writes the database files into the working directory.
    QTemporaryDir work_dir;
    // QTemporaryDir deletes the directory and the scan's files when work_dir is destroyed at
    // return.
    if (!work_dir.isValid() || !QDir::setCurrent(work_dir.path())) {
        std::fputs("screenshot: no temporary working directory\n", stderr);
        return 1;
    }

    fake_io::Script script;
    script.caption = {velmora::windows_io::DriveCaption::Kind::Text,
                      "ASUS SDRW-08D2S-U USB Device"};
    fake_io::Answer toc;
    toc.data.assign(100, 0);
    fake_io::Answer disc_information;
    disc_information.data.assign(100, 0);
    disc_information.data[4] = 97;
    disc_information.data[5] = 24;
    // Answers are listed toc first, then disc information, whose bytes 4 and 5 are the only
    // non-zero ones.
    script.answers = {toc, disc_information};
    fake_io::reset(script);

    velmora::ModernAppWindow window;
    window.show();

    int status = 1;
    QTimer::singleShot(300, &window, [&window] { window.btn_run->click(); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        // Polled every 50 ms; stopping the timer before grabbing keeps it to one screenshot, and
        // status stays 1 if the condition never holds.
        if (window.thread && window.btn_run->isEnabled()) {
            poll.stop();
            status = window.grab().save(output) ? 0 : 1;
            window.close();
        }
    });
    poll.start(50);
    QApplication::exec();
    // Exit codes: 2 for wrong usage, 1 for no working directory or a failed save, 0 once the PNG
    // is saved.
    return status;
}
