// The settings store against a per-user file in a folder of the test's own, so no real user
// settings are read or touched.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "settings/QtMessages.h"
#include "settings/Settings.h"
#include "support/NamedPipe.h"
#include "support/User.h"

using nq480::SETTINGS;

class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        folder_.emplace();
        QVERIFY(folder_->isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_->path());
        // A new store for each test, as each command makes its own.
        settings_ = SETTINGS();
        failures_.clear();
        reasons_.clear();
        settings_.OnWriteFailure([this](const std::string& message, const std::string& reason) {
            failures_.push_back(message);
            reasons_.push_back(reason);
        });
    }

    void firstRunGivesDefaults() {
        QCOMPARE(settings_.LoadInteger("InPort", 0), 0);
        QCOMPARE(settings_.LoadInteger("OutPort", 7), 7);
        QCOMPARE(settings_.LoadString("LastDirectory", ""), std::string());
    }

    void storedValuesReadBack_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero and empty") << 0 << QString();
        QTest::newRow("negative") << -5 << QStringLiteral("/tmp/a, b/c d.mot");
        QTest::newRow("extremes") << int(INT32_MIN) << QStringLiteral("C:\\Flash\\über.mot");
        QTest::newRow("largest") << int(INT32_MAX) << QStringLiteral("@Variant(looks like Qt's)");
    }
    void storedValuesReadBack() {
        QFETCH(int, number);
        QFETCH(QString, text);
        QVERIFY(settings_.StoreInteger("InPort", number));
        QVERIFY(settings_.StoreString("LastDirectory", text.toStdString()));
        // The next command's store reads the same from the file.
        SETTINGS other;
        QCOMPARE(other.LoadInteger("InPort", 99), number);
        QCOMPARE(QString::fromStdString(other.LoadString("LastDirectory", "x")), text);
        QVERIFY(failures_.empty());
    }

    // What another program writes is read at the store's next read, whatever the write changed
    // of the file: whether it is there, its size, or only its time.
    void anotherProgramsWriteIsReadNext_data() {
        QTest::addColumn<QByteArray>("before");  // empty: no file
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<int>("secondsLater");  // the new file's time against the old; -1: now
        QTest::addColumn<int>("port");
        const QByteArray three = "[General]\nInPort=3\n";
        QTest::newRow("created") << QByteArray() << three << -1 << 3;
        QTest::newRow("removed") << three << QByteArray() << -1 << -1;
        QTest::newRow("longer, same time")
            << three << QByteArray("[General]\nInPort=12\n") << 0 << 12;
        QTest::newRow("same length, later")
            << three << QByteArray("[General]\nInPort=4\n") << 2 << 4;
    }
    void anotherProgramsWriteIsReadNext() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QFETCH(int, secondsLater);
        QFETCH(int, port);
        PutStoreFile(before);
        QCOMPARE(settings_.LoadInteger("InPort", -1), before.isEmpty() ? -1 : 3);
        const QDateTime written = QFileInfo(StoreFile()).lastModified();
        PutStoreFile(after, secondsLater < 0 ? QDateTime() : written.addSecs(secondsLater));
        QCOMPARE(settings_.LoadInteger("InPort", -1), port);
    }

    // Reads parse the file once for each change, however often they come: Qt warns of a value
    // of a type it does not know each time it parses the file. Qt keeps a file of a few values
    // parsed on its own; one with many it parses again for every store that opens it.
    void theFileIsParsedOncePerChange() {
        QByteArray text = "[General]\nOutPort=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x3QQQ\\0)\n";
        for (int other = 0; other < 1000; ++other)
            text += "Other" + QByteArray::number(other) + "=x\n";
        warnings_.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings_ << text; });
        PutStoreFile(text + "InPort=3\n");
        const int first = settings_.LoadInteger("InPort", 0);
        const qsizetype parse = warnings_.size();
        const int again = settings_.LoadInteger("InPort", 0) + settings_.LoadInteger("InPort", 0);
        const qsizetype unchanged = warnings_.size();
        PutStoreFile(text + "InPort=40\n");
        const int changed = settings_.LoadInteger("InPort", 0) + settings_.LoadInteger("InPort", 0);
        qInstallMessageHandler(previous);

        QCOMPARE(first + again + changed, 3 + 6 + 80);
        QVERIFY2(parse > 0, "Qt no longer warns of an unknown type: count parses otherwise");
        QCOMPARE(unchanged, parse);
        QCOMPARE(warnings_.size(), 2 * parse);
    }

    // A write merges with what another program wrote since the store's last read, and the
    // store's reads then see both.
    void aWriteKeepsAndSeesWhatAnotherProgramWrote() {
        PutStoreFile("[General]\nInPort=3\n");
        QCOMPARE(settings_.LoadInteger("InPort", 0), 3);
        PutStoreFile("[General]\nInPort=4\nInPortName=second device\nOutPort=9\n");
        QVERIFY(settings_.StoreString("LastDirectory", "/flash"));

        QCOMPARE(settings_.LoadString("LastDirectory", ""), std::string("/flash"));
        QCOMPARE(settings_.LoadInteger("InPort", 0), 4);
        QCOMPARE(settings_.LoadString("InPortName", ""), std::string("second device"));
        QCOMPARE(SETTINGS().LoadInteger("OutPort", -1), 9);
    }

    void storeIsOnDiskWhenItReturns() {
        QVERIFY(settings_.StoreInteger("OutPort", 3));
        QFile file(StoreFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("OutPort=3"));
    }

    void integerOfAnotherTypeReadsAsDefault_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("text") << QVariant(QStringLiteral("two"));
        QTest::newRow("number with text after it") << QVariant(QStringLiteral("2x"));
        QTest::newRow("byte array") << QVariant(QByteArray("\x02\x00\x00\x00", 4));
        QTest::newRow("list") << QVariant(QStringList{"1", "2"});
        QTest::newRow("beyond 32 bits") << QVariant(qlonglong(1) << 40);
    }
    void integerOfAnotherTypeReadsAsDefault() {
        QFETCH(QVariant, stored);
        WriteRaw("InPort", stored);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^the setting 'InPort' in .*Quorvane.conf is damaged "
                                                "or not a number; its default 0 is used$"));
        QCOMPARE(settings_.LoadInteger("InPort", 0), 0);
    }

    void stringOfAnotherTypeReadsAsDefault_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("byte array") << QVariant(QByteArray("/a.mot"));
        QTest::newRow("list") << QVariant(QStringList{"/a", "b.mot"});
    }
    void stringOfAnotherTypeReadsAsDefault() {
        QFETCH(QVariant, stored);
        WriteRaw("LastDirectory", stored);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^the setting 'LastDirectory' in .* is damaged or "
                                                "not a text; its default \"\" is used$"));
        QCOMPARE(settings_.LoadString("LastDirectory", ""), std::string());
    }

    void integerWrittenAsTextIsStillANumber() {
        // The per-user file keeps every value as text; what a person types there counts.
        WriteRaw("InPort", QStringLiteral("12"));
        QCOMPARE(settings_.LoadInteger("InPort", 0), 12);
    }

    void stringEndsAtItsFirstNul() {
        WriteRaw("LastDirectory", QString::fromUtf8("abc\0def", 7));
        QCOMPARE(settings_.LoadString("LastDirectory", ""), std::string("abc"));
    }

    void storeIntoAnUnwritableFolderFailsAndReports() {
        // A file where the store's folder belongs: no one, root included, can write there.
        QFile blocker(folder_->filePath("Brackwater"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!settings_.StoreInteger("InPort", 2));
        QVERIFY(!settings_.StoreString("LastSaveDirectory", "/x.mid"));
        QCOMPARE(failures_,
                 (std::vector<std::string>{"Failed to set data for 'InPort'",
                                           "Failed to set data for 'LastSaveDirectory'"}));
        QCOMPARE(settings_.LoadInteger("InPort", 0), 0);
        QCOMPARE(settings_.LoadString("LastSaveDirectory", ""), std::string());
    }

    void storeIntoAReadOnlyFileFailsAndKeepsTheOldValue() {
        if (nq480::platform::RunsAsRoot()) QSKIP("file permissions do not bind root");
        QVERIFY(settings_.StoreInteger("OutPort", 1));
        QVERIFY(QFile::setPermissions(StoreFile(), QFile::ReadOwner));
        QVERIFY(!settings_.StoreInteger("OutPort", 4));
        QCOMPARE(failures_, std::vector<std::string>{"Failed to set data for 'OutPort'"});
        QCOMPARE(settings_.LoadInteger("OutPort", 0), 1);
    }

    void aNamedPipeForAStoreFileLeavesTheStoreUnread_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("application's file") << QStringLiteral("Brackwater/Quorvane.conf");
        QTest::newRow("organisation's file") << QStringLiteral("Brackwater.conf");
    }
    void aNamedPipeForAStoreFileLeavesTheStoreUnread() {
#ifndef Q_OS_UNIX
        QSKIP("Windows gives named pipes no file name");
#endif
        QFETCH(QString, file);
        // Where the store is looked for when no test has moved it.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder_->path()));
        QVERIFY(QDir(folder_->path()).mkpath(QStringLiteral("Brackwater")));
        const nq480::platform::NamedPipe pipe(
            QFile::encodeName(folder_->filePath(file)).toStdString());
        warnings_.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings_ << text; });

        const int port = settings_.LoadInteger("InPort", 5);
        const std::string folder = settings_.LoadString("LastDirectory", "/default");
        const bool stored = settings_.StoreInteger("OutPort", 2);
        qInstallMessageHandler(previous);
        qunsetenv("XDG_CONFIG_HOME");

        QVERIFY(!pipe.HeldAReader());
        QCOMPARE(port, 5);
        QCOMPARE(folder, std::string("/default"));
        QVERIFY(!stored);
        QCOMPARE(failures_, std::vector<std::string>{"Failed to set data for 'OutPort'"});
        // Said once for the whole run, however often the store is asked.
        static int said = 0;
        said += warnings_.size();
        QCOMPARE(said, 1);
        if (warnings_.size() == 1) QVERIFY(warnings_[0].contains(QStringLiteral("not a regular file")));
    }

    // Every file the store reads has the cap: the user's, and those of the system's folders
    // that Qt reads behind them.
    void anAbsurdlyLargeStoreFileIsNotRead_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("file");
        QTest::newRow("user's application file")
            << QStringLiteral("XDG_CONFIG_HOME") << QStringLiteral("Brackwater/Quorvane.conf");
        QTest::newRow("system's application file")
            << QStringLiteral("XDG_CONFIG_DIRS") << QStringLiteral("Brackwater/Quorvane.conf");
        QTest::newRow("system's organisation file")
            << QStringLiteral("XDG_CONFIG_DIRS") << QStringLiteral("Brackwater.conf");
    }
    void anAbsurdlyLargeStoreFileIsNotRead() {
#ifndef Q_OS_UNIX
        QSKIP("the registry has no file to measure");
#endif
        QFETCH(QString, variable);
        QFETCH(QString, file);
        QTemporaryDir system;
        // The user's folder is this test's own, empty, in every row.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder_->path()));
        const QString where = variable == QStringLiteral("XDG_CONFIG_DIRS") ? system.path()
                                                                             : folder_->path();
        qputenv(qPrintable(variable), QFile::encodeName(where));
        QVERIFY(QDir(where).mkpath(QStringLiteral("Brackwater")));
        {
            QFile large(QDir(where).filePath(file));
            QVERIFY(large.open(QIODevice::WriteOnly));
            large.write("[General]\nInPort=3\n");
            // Comment lines past the limit: Qt would read every one of them, on every operation.
            const QByteArray comment = "; " + QByteArray(1022, 'x') + "\n";
            for (int line = 0; line < 1100; ++line) large.write(comment);
        }
        warnings_.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings_ << text; });
        const int port = settings_.LoadInteger("InPort", 5);
        const int again = settings_.LoadInteger("InPort", 5);
        const bool stored = settings_.StoreInteger("OutPort", 2);
        qInstallMessageHandler(previous);
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_CONFIG_DIRS");

        QCOMPARE(port, 5);
        QCOMPARE(again, 5);
        QVERIFY(!stored);
        // Said once for the whole run, however often the store is asked.
        static int said = 0;
        said += warnings_.size();
        QCOMPARE(said, 1);
        if (warnings_.size() == 1) {
            QVERIFY2(warnings_[0].contains(QStringLiteral("is 1127519 bytes, more than the 1048576")),
                     qPrintable(warnings_[0]));
        }
    }

    void qtMessagesGoOutAsOneClearLineEach() {
        // A value of a type this program does not know, as a damaged or foreign file holds.
        PutStoreFile("[General]\nInPort=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x3QQQ\\0)\n");

        std::FILE* printed = std::tmpfile();
        QVERIFY(printed);
        const QtMessageHandler previous = nq480::RouteQtMessages("settings_test", printed);
        for (int read = 0; read < 3; ++read) QCOMPARE(settings_.LoadInteger("InPort", 4), 4);
        qWarning("first half\nsecond half");
        qInstallMessageHandler(previous);

        std::rewind(printed);
        QByteArray text(1000, '\0');
        text.resize(static_cast<int>(std::fread(text.data(), 1, text.size(), printed)));
        std::fclose(printed);
        QCOMPARE(QString::fromUtf8(text),
                 QStringLiteral("settings_test: the setting 'InPort' in %1 is damaged or not a "
                                "number; its default 4 is used\n"
                                "settings_test: first half second half\n")
                     .arg(StoreFile()));
    }

    // A lock that cannot be taken: the store gives up within seconds, as a failed write.
    void aSettingsLockThatCannotBeTakenFailsTheWriteInSeconds_data() {
        QTest::addColumn<bool>("folder");
        QTest::newRow("folder") << true;
        QTest::newRow("lock file of garbage") << false;
    }
    void aSettingsLockThatCannotBeTakenFailsTheWriteInSeconds() {
        QFETCH(bool, folder);
        QVERIFY(settings_.StoreInteger("OutPort", 1));
        const QString lock = StoreFile() + QStringLiteral(".lock");
        if (folder) {
            QVERIFY(QDir().mkpath(lock + QStringLiteral("/inside")));
        } else {
            QFile garbage(lock);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write("\x01\x02 not a lock\n");
        }
        failures_.clear();
        reasons_.clear();
        // On its own thread, so a store that waits for ever fails the test instead of hanging it.
        auto done = std::make_shared<std::promise<bool>>();
        std::thread([done, this] { done->set_value(settings_.StoreInteger("OutPort", 2)); })
            .detach();
        auto stored = done->get_future();
        QVERIFY2(stored.wait_for(std::chrono::seconds(30)) == std::future_status::ready,
                 "the store still waits for the lock after 30 s");
        QVERIFY(!stored.get());
        QCOMPARE(failures_, std::vector<std::string>{"Failed to set data for 'OutPort'"});
        QVERIFY(QString::fromStdString(reasons_.at(0)).contains(lock));
        QVERIFY(reasons_.at(0).ends_with("remove it"));
        QCOMPARE(settings_.LoadInteger("OutPort", 0), 1);
    }

    // A file Qt reads with complaints (a broken section header) is still written, whole.
    void aDamagedStoreFileTakesTheWholePair() {
        PutStoreFile("[General]\nInPort=1\nInPortName=one\nOutPort=1\nOutPortName=one\n[broken\n");
        const bool stored = StorePair(settings_, 2, "two");
        QCOMPARE(StoredPair(), stored ? QStringLiteral("2 two 2 two") : QStringLiteral("1 one 1 one"));
        QVERIFY(stored);
        QVERIFY(failures_.empty());
    }

    void racingStoresLeaveOnePairWhole() {
        for (int round = 0; round < 20; ++round) {
            SETTINGS first;
            SETTINGS second;
            std::thread one([&] { StorePair(first, 1, "one"); });
            std::thread two([&] { StorePair(second, 2, "two"); });
            one.join();
            two.join();
            const QString pair = StoredPair();
            QVERIFY2(pair == QStringLiteral("1 one 1 one") || pair == QStringLiteral("2 two 2 two"),
                     qPrintable(pair));
        }
    }

private:
    // The four values as `--remember` stores them.
    static bool StorePair(SETTINGS& store, int number, const std::string& name) {
        const nq480::SettingValue pair[] = {
            {"InPort", number}, {"InPortName", name}, {"OutPort", number}, {"OutPortName", name}};
        return store.Store(pair);
    }

    // What the next command reads.
    static QString StoredPair() {
        SETTINGS next;
        return QStringLiteral("%1 %2 %3 %4")
            .arg(next.LoadInteger("InPort", -1))
            .arg(QString::fromStdString(next.LoadString("InPortName", "?")))
            .arg(next.LoadInteger("OutPort", -1))
            .arg(QString::fromStdString(next.LoadString("OutPortName", "?")));
    }

    static inline QStringList warnings_;

    QString StoreFile() const { return folder_->filePath("Brackwater/Quorvane.conf"); }

    // Writes the file as a program other than Qt would, or removes it for an empty text;
    // `time`, when valid, is given to the file as the time it was written.
    void PutStoreFile(const QByteArray& text, const QDateTime& time = {}) {
        QFile file(StoreFile());
        if (text.isEmpty()) {
            QVERIFY(!file.exists() || file.remove());
            return;
        }
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(text), text.size());
        QVERIFY(file.flush());  // so that closing writes nothing more, and keeps `time`
        if (time.isValid()) QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
    }

    void WriteRaw(const QString& name, const QVariant& value) {
        QSettings store(QStringLiteral("Brackwater"), QStringLiteral("Quorvane"));
        store.setValue(name, value);
        store.sync();
        QCOMPARE(store.status(), QSettings::NoError);
    }

    std::optional<QTemporaryDir> folder_;
    SETTINGS settings_;
    std::vector<std::string> failures_;
    std::vector<std::string> reasons_;
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "SettingsTest.moc"
