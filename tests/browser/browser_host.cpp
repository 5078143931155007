// A small real browser for tests: QtWebKit with plug-ins enabled loads one page, the page
// reports each check through window.testHost, and the exit code tells the outcome.
//
//   browser_host [--timeout-ms N] [--isolate] [--screenshot FILE.png] PAGE.html|URL
//
// PAGE is a local file or an address (http://127.0.0.1:8000/page.html). --isolate points HOME
// and the XDG folders at a temporary folder for the run; --screenshot saves a picture of the
// page as it was when the run ended. Closing the window ends the run too.
//
// The page calls testHost.report(ok, name, detail) per check and testHost.finish() at the end;
// testHost.log(text) prints a line and testHost.click(x, y) clicks at a point of the page.
// Exit codes: 0 all checks passed, 1 a check failed or the page had a script error, 2 the page
// did not finish in time, 3 the page did not load, 64 usage.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

class Reporter : public QObject {
    Q_OBJECT
public:
    int passed = 0;
    int failed = 0;
    bool finished = false;
    QWidget* view = nullptr;

public slots:
    void report(bool ok, const QString& name, const QString& detail) {
        (ok ? passed : failed)++;
        std::printf("%s: %s%s%s\n", ok ? "PASS" : "FAIL", qPrintable(name), detail.isEmpty() ? "" : " -- ",
                    qPrintable(detail));
        std::fflush(stdout);
    }
    void log(const QString& text) {
        std::printf("page: %s\n", qPrintable(text));
        std::fflush(stdout);
    }
    // A left click at a point of the page, made after the page's script has returned.
    void click(int x, int y) {
        QTimer::singleShot(0, this, [this, x, y]() {
            if (!view) return;
            const QPoint at(x, y);
            QMouseEvent press(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view, &press);
            QMouseEvent release(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(view, &release);
        });
    }
    void finish() {
        if (finished) return;
        finished = true;
        emit done();
    }

signals:
    void done();
};

class Page : public QWebPage {
public:
    explicit Page(Reporter* reporter) : m_reporter(reporter) {}

protected:
    void javaScriptConsoleMessage(const QString& message, int line, const QString& source) override {
        std::printf("console: %s (%s:%d)\n", qPrintable(message), qPrintable(QFileInfo(source).fileName()), line);
        std::fflush(stdout);
        // An uncaught error is reported by WebKit on the console; count it as a failure.
        static const QRegularExpression uncaught(QStringLiteral("^[A-Za-z]*Error\\b"));
        if (uncaught.match(message).hasMatch())
            m_reporter->report(false, QStringLiteral("uncaught script error"), message);
    }
    void javaScriptAlert(QWebFrame*, const QString& message) override { m_reporter->log(message); }

private:
    Reporter* m_reporter;
};

// Keeps the test away from the user's own folders and plug-ins.
void isolate(QTemporaryDir& dir) {
    const QString root = dir.path();
    const char* names[] = {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};
    for (const char* name : names) {
        QString path = root + QLatin1Char('/') + QString::fromLatin1(name).toLower();
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, QFile::encodeName(path));
    }
    qunsetenv("MOZ_PLUGIN_PATH");
}

}  // namespace

int main(int argc, char** argv) {
    int timeoutMs = 30000;
    bool isolated = false;
    QString page;
    QString screenshot;
    const char* usage = "usage: browser_host [--timeout-ms N] [--isolate] [--screenshot FILE.png] PAGE.html|URL\n";
    for (int i = 1; i < argc; ++i) {
        QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--timeout-ms") && i + 1 < argc) timeoutMs = std::atoi(argv[++i]);
        else if (arg == QLatin1String("--isolate")) isolated = true;
        else if (arg == QLatin1String("--screenshot") && i + 1 < argc) screenshot = QString::fromLocal8Bit(argv[++i]);
        else if (!arg.startsWith(QLatin1String("--")) && page.isEmpty()) page = arg;
        else {
            std::fputs(usage, stderr);
            return 64;
        }
    }
    if (page.isEmpty() || timeoutMs <= 0) {
        std::fputs(usage, stderr);
        return 64;
    }
    QUrl pageUrl;
    if (page.contains(QLatin1String("://"))) {
        pageUrl = QUrl(page);
        if (!pageUrl.isValid()) {
            std::fprintf(stderr, "not an address: %s\n", qPrintable(page));
            return 64;
        }
    } else {
        QFileInfo pageFile(page);
        if (!pageFile.isFile()) {
            std::fprintf(stderr, "no such page: %s\n", qPrintable(page));
            return 3;
        }
        pageUrl = QUrl::fromLocalFile(pageFile.absoluteFilePath());
    }

    std::unique_ptr<QTemporaryDir> home;
    if (isolated) {
        home.reset(new QTemporaryDir());
        if (!home->isValid()) {
            std::fprintf(stderr, "cannot make a temporary folder\n");
            return 3;
        }
        isolate(*home);
    }

    QApplication app(argc, argv);
    QWebSettings::globalSettings()->setAttribute(QWebSettings::PluginsEnabled, true);
    QWebSettings::globalSettings()->setAttribute(QWebSettings::JavascriptEnabled, true);
    QWebSettings::globalSettings()->setAttribute(QWebSettings::DeveloperExtrasEnabled, false);

    Reporter reporter;
    Page webPage(&reporter);
    QWebView view;
    view.setPage(&webPage);
    view.resize(800, 600);
    reporter.view = &view;

    QObject::connect(webPage.mainFrame(), &QWebFrame::javaScriptWindowObjectCleared, [&]() {
        webPage.mainFrame()->addToJavaScriptWindowObject(QStringLiteral("testHost"), &reporter);
    });

    int exitCode = 0;
    bool loadFailed = false;
    QObject::connect(&webPage, &QWebPage::loadFinished, [&](bool ok) {
        if (!ok && !reporter.finished) {
            loadFailed = true;
            app.exit(3);
        }
    });
    QObject::connect(&reporter, &Reporter::done, [&]() {
        // Let calls already scheduled for the main thread run before the page goes.
        QTimer::singleShot(0, &app, [&]() { app.exit(reporter.failed == 0 && reporter.passed > 0 ? 0 : 1); });
    });
    QTimer::singleShot(timeoutMs, &app, [&]() {
        std::printf("TIMEOUT: the page did not finish within %d ms\n", timeoutMs);
        app.exit(2);
    });

    view.show();  // a real window, as a user's browser has one; under Xvfb nobody sees it
    view.load(pageUrl);
    exitCode = app.exec();

    if (!screenshot.isEmpty()) {
        QImage image(webPage.viewportSize(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        webPage.mainFrame()->render(&painter);
        painter.end();
        if (image.save(screenshot, "PNG"))
            std::printf("screenshot: %s\n", qPrintable(QFileInfo(screenshot).absoluteFilePath()));
        else std::printf("the screenshot could not be saved to %s\n", qPrintable(screenshot));
    }

    // Tear the page down inside the event loop's life, so that plug-in instances are destroyed
    // (NPP_Destroy) while the browser still runs.
    view.setPage(nullptr);
    std::printf("%d passed, %d failed\n", reporter.passed, reporter.failed);
    if (loadFailed) std::printf("the page did not load\n");
    if (exitCode == 0 && reporter.failed) exitCode = 1;
    return exitCode;
}

#include "browser_host.moc"
