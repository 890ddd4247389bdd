// Service dialog: the codes, the confirmation box, the trace log.

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "Dialogs.h"
#include "PagesTestSupport.h"
#include "Scheduler.h"
#include "UnitDiag.h"
#include "UnitReceive.h"
#include "UnitReset.h"
#include "UnitSent.h"

namespace {

// Tests the service password dialog and the trace log behind it, plus the loading of its argon2
// code hashes from settings. Each fixture test installs a virtual clock and scripted message boxes
// through scoped members, and runs with a temporary directory as the current directory, so the
// dated trace log file lands there. The form is built in SetUp after all members exist. Each
// scoped installer is declared right after what it installs, so it is destroyed first.
class ServiceDialog : public ::testing::Test, protected pagestest::WithApp {
protected:
    void SetUp() override {
        pagestest::App();
        // Stops setup before the current directory is switched to a path that does not exist.
        ASSERT_TRUE(dir.isValid());
        previous = QDir::currentPath();
        // logBytes looks for the log inside dir, so these tests expect the log to be opened
        // relative to the current directory set here.
        QDir::setCurrent(dir.path());
        form = std::make_unique<TFormReset>();
    }
    void TearDown() override {
        // TraceLogOpen is global state, so closing the log here keeps an open log from carrying
        // into the next test.
        TraceLogClose();
        QDir::setCurrent(previous);
    }
    // Types into the masked field and presses OK, as a user would.
    void enter(const QString& code) {
        form->findChild<QLineEdit*>("MaskEdit")->setText(code);
        form->findChild<QPushButton*>("BitBtn1")->click();
    }
    QByteArray logBytes() const {
        // The name follows today(), so after the virtual clock moves a day this reads the new
        // day's file. The "<no log>" text makes a missing file fail the byte comparison with a
        // readable value.
        QFile f(QDir(dir.path()).filePath(TraceLogFileName(today())));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no log>");
    }
    QDate today() const {
        // rt::NowUtc is taken from the installed scheduler's time, then turned into a local
        // calendar date, so clock.runFor moves the file name to the next local day.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            rt::NowUtc().time_since_epoch()).count();
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime().date();
    }

    rt::VirtualScheduler clock;
    rt::ScopedScheduler useClock{clock};
    rt::ScriptedDialogs boxes;
    rt::ScopedDialogs useBoxes{boxes};
    QTemporaryDir dir;
    QString previous;
    std::unique_ptr<TFormReset> form;
};

// Wrong codes are a case change, a trailing space, the factory code in capitals, and a prefix.
// None of them may open the log, show a box or create a file, and each one clears the field.
TEST_F(ServiceDialog, WrongCodesDoNothingAndTheFieldIsMasked) {
    EXPECT_EQ(form->windowTitle(), "Password");
    QLineEdit* mask = form->findChild<QLineEdit*>("MaskEdit");
    EXPECT_EQ(mask->echoMode(), QLineEdit::Password);
    mask->setText("quilt");
    form->show();
    // The password echo shows one '#' per typed character: five for "quilt".
    EXPECT_EQ(mask->displayText(), "#####");
    form->hide();
    for (const char* wrong : {"", "Quilt", "quilt ", "harbour7Kit", "HARBOUR7KIT", "quil"}) {
        enter(wrong);
        EXPECT_FALSE(TraceLogOpen) << wrong;
        EXPECT_EQ(form->findChild<QLineEdit*>("MaskEdit")->text(), "") << wrong;
    }
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// The scripted answers are used in order, No for the first entry and Cancel for the second. Both
// entries show the same box, and neither answer opens the log.
TEST_F(ServiceDialog, FactoryCodeAsksForConfirmationAndNoOrCancelSendNothing) {
    boxes.answers = {rt::Answer::No, rt::Answer::Cancel};
    enter("harbour7kit");
    enter("harbour7kit");
    ASSERT_EQ(boxes.shown.size(), 2u);
    for (const auto& b : boxes.shown) {
        EXPECT_EQ(b.text, "Tovrin set to factory state ?");
        EXPECT_EQ(b.caption, "Confirmation");
        EXPECT_EQ(b.icon, rt::Icon::Question);
        EXPECT_EQ(b.buttons, rt::Buttons::YesNoCancel);
    }
    EXPECT_FALSE(TraceLogOpen);
}

TEST_F(ServiceDialog, TraceModeLogsExactlyTheReceivedAisAndRmcLines) {
    enter("quilt");
    ASSERT_TRUE(TraceLogOpen);
    EXPECT_TRUE(boxes.shown.empty());

    TPageDiag diag;
    TPageReceived received(nullptr);
    TPageSent sent;
    const std::string vdm = pagestest::Sentence("AIVDM", 'A', pagestest::Msg24A(211000001, "X"));
    const std::string garbled = "!AIVDM,1,1,,A,\xE9\xFF,0*00\r";  // logged before decoding
    const std::string rmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r";
    received.HandleVDM(QString::fromLatin1(vdm));
    // GGA, ALR and VDO sentences also reach their handlers, but only the received VDM and the RMC
    // lines are expected in the file.
    diag.HandleGPS("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r");
    diag.HandleGPS(QString::fromLatin1(rmc));
    diag.HandleALR("$AIALR,120000.00,006,A,V,Tx malfunction*4A\r");
    sent.HandleVDO(QString::fromLatin1(pagestest::Sentence("AIVDO", 'A', pagestest::Msg24A(1, "Y"))));
    received.HandleVDM(QString::fromLatin1(garbled));
    // Each sentence once, with the one line end it arrived with (the handlers
    // get it with its CR).
    const auto logged = [](const std::string& s) { return s.substr(0, s.size() - 1) + "\r\n"; };
    const std::string expected = logged(vdm) + logged(rmc) + logged(garbled);
    // Written through: visible in the file while the log is still open.
    EXPECT_EQ(logBytes().toStdString(), expected);

    // Entering the code again reopens the log and appends.
    enter("quilt");
    ASSERT_TRUE(TraceLogOpen);
    received.HandleVDM(QString::fromLatin1(vdm));
    TraceLogClose();
    EXPECT_FALSE(TraceLogOpen);
    received.HandleVDM(QString::fromLatin1(vdm));  // closed: not written
    // Only the VDM handled while the log was reopened is added. The one after TraceLogClose is
    // missing.
    EXPECT_EQ(logBytes().toStdString(), expected + logged(vdm));

    // A day later the code starts a new file; the old one keeps its lines.
    const QString firstDay = TraceLogFileName(today());
    clock.runFor(24 * 3600 * 1000);
    // Guards the day-change check: if 24 h of virtual time did not change the name, the file
    // comparisons below would prove nothing.
    ASSERT_NE(TraceLogFileName(today()), firstDay);
    enter("quilt");
    received.HandleVDM(QString::fromLatin1(vdm));
    TraceLogClose();
    EXPECT_EQ(logBytes().toStdString(), logged(vdm));
    QFile old(QDir(dir.path()).filePath(firstDay));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll().toStdString(), expected + logged(vdm));
}

TEST_F(ServiceDialog, UnwritableLogIsReportedAndStaysClosed) {
    QDir(dir.path()).mkdir(TraceLogFileName(today()));  // a directory where the file should be
    enter("quilt");
    EXPECT_FALSE(TraceLogOpen);
    // Opening a directory as a file fails, so exactly one Error box is shown and the log is never
    // marked open.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "Error");
}

// A disk that is full from the start: one box, the log closed, nothing more tried.
TEST_F(ServiceDialog, FullDiskClosesTheLogWithOneReport) {
    // Opening /dev/full succeeds, but every write to it fails with ENOSPC, which gives the "No
    // space left on device" text.
    ASSERT_EQ(::symlink("/dev/full", QDir(dir.path()).filePath(TraceLogFileName(today())).toLocal8Bit().constData()), 0);
    enter("quilt");
    ASSERT_TRUE(TraceLogOpen);
    ASSERT_TRUE(boxes.shown.empty());
    // Three writes, yet only one box: the first failure closes the log, and later writes find it
    // closed.
    for (int i = 0; i < 3; ++i) TraceLogWrite("$GPRMC,1*00\r");
    EXPECT_FALSE(TraceLogOpen);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "Error");
    EXPECT_EQ(boxes.shown[0].icon, rt::Icon::Error);
    EXPECT_TRUE(boxes.shown[0].text.contains("No space left on device")) << boxes.shown[0].text.toStdString();
    EXPECT_TRUE(boxes.shown[0].text.endsWith("Trace logging has stopped."));
}

// The file size limit stands for a disk that fills in the middle of a line.
TEST_F(ServiceDialog, LineThatDoesNotFitIsNotLeftTorn) {
    enter("quilt");
    ASSERT_TRUE(TraceLogOpen);
    const std::string line = "!AIVDM,1,1,,B,13u?etPv2;0n:dDPwUM1U1Cb069D,0*24\r";  // 49 bytes with CR LF
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the size limit fails with an error instead of ending the
    // test process.
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 120;
    // With a 120-byte limit, two 49-byte lines (98 bytes) fit, and the third would end at 147. The
    // file must stop at 98 bytes with no partial third line.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (int i = 0; i < 4; ++i) TraceLogWrite(line);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(TraceLogOpen);
    EXPECT_EQ(boxes.shown.size(), 1u);
    // line ends in CR, so line + "\n" is the CR LF form that the log writes.
    EXPECT_EQ(logBytes().toStdString(), line + "\n" + line + "\n");
}

TEST(TraceLogName, IsAValidFileNameWithTheDate) {
    for (const QDate d : {QDate(2026, 1, 2), QDate(1999, 12, 31)}) {
        const QString name = TraceLogFileName(d);
        EXPECT_TRUE(name.startsWith("Log")) << name.toStdString();
        EXPECT_TRUE(name.endsWith(".log")) << name.toStdString();
        EXPECT_TRUE(name.contains(QString::number(d.day()))) << name.toStdString();
        // No character of the name may be one that Windows forbids in file names.
        for (QChar c : name) EXPECT_FALSE(QStringLiteral("/\\:*?\"<>|").contains(c)) << name.toStdString();
    }
}

TEST(ServiceCodes, SettingsOverrideTheBuiltInHashes) {
    pagestest::App();
    // libsodium must be set up before crypto_pwhash_str. sodium_init returns -1 only on failure.
    ASSERT_GE(sodium_init(), 0);
    // An empty path gives the built-in hashes.
    const TServiceCodes builtIn = LoadServiceCodes(QString());
    // The shipped settings carry the same hashes (quoted, so the commas survive).
    const TServiceCodes shipped =
        LoadServiceCodes(QStringLiteral(TOVRIN_TEST_DATA "/../../config_tool/assets/tovrin-config.ini"));
    EXPECT_EQ(shipped.FactoryResetHash, builtIn.FactoryResetHash);
    EXPECT_EQ(shipped.TraceModeHash, builtIn.TraceModeHash);
    // rfind(..., 0) == 0 is a prefix test.
    EXPECT_EQ(builtIn.TraceModeHash.rfind("$argon2id$", 0), 0u);

    QTemporaryDir dir;
    char hash[crypto_pwhash_STRBYTES];
    ASSERT_EQ(crypto_pwhash_str(hash, "other", 5, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                crypto_pwhash_MEMLIMIT_INTERACTIVE), 0);
    // Without a file beside the program, the installed package's one is read.
    EXPECT_EQ(ServiceSettingsPath(dir.path()), QString(kSystemServiceSettings));
    const QString ini = dir.filePath("tovrin-config.ini");
    {
        QSettings s(ini, QSettings::IniFormat);
        // QSettings writes the file when it leaves this scope, so the file exists before the path
        // lookup below.
        s.setValue("Service/TraceModeHash", QString::fromLatin1(hash));
    }
    EXPECT_EQ(ServiceSettingsPath(dir.path()), ini);
    const TServiceCodes codes = LoadServiceCodes(ini);
    EXPECT_TRUE(ServiceCodeMatches("other", codes.TraceModeHash));
    EXPECT_FALSE(ServiceCodeMatches("other", builtIn.TraceModeHash));
    // Only TraceModeHash was written, so the factory hash keeps its built-in value.
    EXPECT_EQ(codes.FactoryResetHash, builtIn.FactoryResetHash);
    // Empty, non-hash and overlong strings never match.
    for (const std::string& bad : std::vector<std::string>{"", "plain", std::string(200, '$')})
        EXPECT_FALSE(ServiceCodeMatches("other", bad));
}

TEST(ServiceCodes, UnquotedHashIsReadAsWrittenAndUnusableEntriesAreNamed) {
    pagestest::App();
    const TServiceCodes builtIn = LoadServiceCodes(QString());
    char other[crypto_pwhash_STRBYTES];
    ASSERT_EQ(crypto_pwhash_str(other, "other", 5, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                crypto_pwhash_MEMLIMIT_INTERACTIVE), 0);
    const std::string hash = other;
    // The same hash at a cost that would freeze the window for a minute.
    std::string costly = hash;
    // The hash encodes libsodium's interactive limits, 65536 KiB and 2 passes. This raises it to 2
    // GiB and 40 passes. The t=3 copy below goes over by just one pass.
    costly.replace(costly.find("m=65536,t=2"), 11, "m=2097152,t=40");
    std::string threePasses = hash;
    threePasses.replace(threePasses.find("t=2"), 3, "t=3");

    QTemporaryDir dir;
    const QString ini = dir.filePath("tovrin-config.ini");
    auto write = [&](const std::string& body) {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Truncates on each call, so every load sees only the body written last.
        f.write(("[Service]\n" + body).c_str());
    };
    // Written by hand, without quotes: the commas must not split it.
    write("TraceModeHash=" + hash + "\n");
    TServiceCodes codes = LoadServiceCodes(ini);
    EXPECT_EQ(codes.TraceModeHash, hash);
    EXPECT_TRUE(codes.Problems.isEmpty()) << codes.Problems.join("\n").toStdString();

    const struct {
        std::string value;
        const char* problem;
    } bad[] = {{"", "is empty"},
               {"quilt", "is not an argon2 hash"},
               {"$argon2id$v=19$m=65536,t=2,p=1$short", "is not an argon2 hash"},
               {costly, "costs more than the interactive limits"},
               {threePasses, "costs more than the interactive limits"}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.value);
        // The factory entry is bad and the quoted trace entry is good. Each load must give exactly
        // one problem naming the file, key and reason. The bad entry falls back to the built-in
        // hash.
        write("FactoryResetHash=" + b.value + "\nTraceModeHash=\"" + hash + "\"\n");
        codes = LoadServiceCodes(ini);
        EXPECT_EQ(codes.FactoryResetHash, builtIn.FactoryResetHash);
        EXPECT_EQ(codes.TraceModeHash, hash);
        ASSERT_EQ(codes.Problems.size(), 1);
        EXPECT_TRUE(codes.Problems[0].startsWith(ini + ": Service/FactoryResetHash " + b.problem))
            << codes.Problems[0].toStdString();
        EXPECT_TRUE(codes.Problems[0].endsWith("the built-in code stays in force"));
    }
}

TEST(ServiceCodes, CheckingATypedCodeKeepsTheWindowRunning) {
    pagestest::App();
    const TServiceCodes codes = LoadServiceCodes(QString());
    bool ranDuringCheck = false;
    // A zero-delay timer can only fire if events are processed while the hash is checked, so
    // ranDuringCheck proves that the window keeps running.
    QTimer::singleShot(0, [&] { ranDuringCheck = true; });
    EXPECT_EQ(MatchServiceCode("wrong", codes), ServiceCode::None);
    EXPECT_TRUE(ranDuringCheck);
    EXPECT_EQ(MatchServiceCode("quilt", codes), ServiceCode::TraceMode);
    EXPECT_EQ(MatchServiceCode("harbour7kit", codes), ServiceCode::FactoryReset);
    // Matching is case-sensitive.
    EXPECT_EQ(MatchServiceCode("Quilt", codes), ServiceCode::None);
}

}  // namespace
